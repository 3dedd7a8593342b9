// "saveVideo": the three forms of "path" and what each prepares, over a
// real library, a real sandbox and a real HTTP server.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <regex>

#include "MediaPlugin/PluginError.h"
#include "MediaPlugin/VideoSaver.h"
#include "bridge/Base64.h"
#include "platform/URLSession.h"
#include "tests/MediaPlugin/MediaFixture.h"
#include "tests/support/HttpServer.h"
#include "tests/support/MediaSamples.h"

using bridge::BridgeObject;
using mediatest::expectRejected;
using mediatest::stringAt;
using testsupport::HttpReply;

namespace {

// Keeps the bytes of one real clip in video_ and offers them as a file, as a data URI and over
// HTTP. The tests then compare three things: the answer, what the library exports, and what is
// left in the temporary folder.
class VideoSaver : public mediatest::MediaFixture {
 protected:
  void SetUp() override {
    MediaFixture::SetUp();
    grant(platform::PhotoAccessLevel::addOnly);
    grant(platform::PhotoAccessLevel::readWrite);
    // The clip is placed in the container's Documents folder because file URLs that lead elsewhere
    // are refused.
    videoPath_ = testsupport::makeVideo(container_.path() + "/Documents", "clip.mp4", 1.0);
    ASSERT_FALSE(videoPath_.empty());
    video_ = testsupport::readFile(videoPath_);
  }
  // Directory iteration has no defined order, so the names are sorted to make repeated listings
  // comparable.
  std::vector<std::string> temporaryFiles() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox_->temporary()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // A rejection is recorded as a failure and gives an empty identifier, so the calling test runs
  // on.
  std::string savedIdentifier(BridgeObject options) {
    auto answer = call("saveVideo", std::move(options));
    EXPECT_TRUE(answer.resolved) << answer.rejection.message;
    return answer.data ? stringAt(*answer.data, "identifier") : "";
  }
  // Reads the file that the export hands out, so the comparison covers the library's own copy and
  // not the source.
  std::string exportedBytes(const std::string& identifier) {
    auto exported = call("getMediaByIdentifier", {{"identifier", identifier}});
    EXPECT_TRUE(exported.resolved) << exported.rejection.message;
    return exported.data ? testsupport::readFile(platform::URL::parse(stringAt(*exported.data, "path"))->path()) : "";
  }
  std::string dataURI(const std::string& mimeType) { return "data:" + mimeType + ";base64," + bridge::Base64::encode(video_); }

  std::string videoPath_, video_;
  testsupport::HttpServer server_;
};

// A reply with exactly that Content-Type (none when empty).
HttpReply reply(int status, std::string body, const std::string& contentType) {
  HttpReply reply;
  reply.status = status;
  reply.body = std::move(body);
  if (!contentType.empty()) reply.header("Content-Type", contentType);
  return reply;
}

// A version 4 UUID in capitals: the third group starts with 4 and the fourth with 8, 9, A or B.
// The names are matched as a whole, so nothing may stand before or after it except the extension.
const std::regex preparedName("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\.(mp4|mov)");

TEST_F(VideoSaver, FromAFileURLTheFileStays) {
  auto album = library_->createCollection("Clips", platform::CollectionKind::album);
  ASSERT_TRUE(album.ok());
  auto identifier = savedIdentifier({{"path", "file://" + videoPath_}, {"albumIdentifier", album->localIdentifier}});
  EXPECT_TRUE(std::filesystem::exists(videoPath_));
  EXPECT_EQ(exportedBytes(identifier), video_);
  auto listed = call("getMedias", {{"albumIdentifier", album->localIdentifier}, {"types", "videos"}});
  ASSERT_EQ(listed.data->find("medias")->asArray()->size(), 1u);
  EXPECT_TRUE(temporaryFiles().empty()) << "nothing prepared for a file URL";
}

TEST_F(VideoSaver, AFileURLOutsideTheContainerIsRefused) {
  // A real video, so that the library would accept it if the path got through; the refusal can
  // then only come from the location.
  auto outside = testsupport::makeVideo(files_.path(), "outside.mp4", 0.5);
  ASSERT_FALSE(outside.empty());
  std::filesystem::create_symlink(outside, container_ / "Documents/link.mp4");
  // From Documents, two steps up lead to the folder above the container, and the rest of the path
  // names the other test folder there. The same climb is repeated with the dots percent-encoded in
  // both letter cases, which shows that the path is judged after decoding. The link lies inside
  // but points outside, so its target decides.
  const std::string rows[] = {
      "file://" + outside,
      "file://" + container_.path() + "/Documents/../../" + std::filesystem::path(files_.path()).filename().string() +
          "/outside.mp4",
      "file://" + container_.path() + "/Documents/%2E%2E/%2e%2e/" +
          std::filesystem::path(files_.path()).filename().string() + "/outside.mp4",
      "file://" + container_.path() + "/Documents/link.mp4",
      "file:///etc/passwd",
  };
  for (const auto& path : rows)
    expectRejected(call("saveVideo", {{"path", path}}), media::invalidVideoPathMessage, media::argumentError, path);
  auto listed = call("getMedias", {{"types", "videos"}});
  EXPECT_TRUE(listed.data->find("medias")->asArray()->empty());
}

TEST_F(VideoSaver, FromADataURIAPreparedFileStaysInTmp) {
  auto identifier = savedIdentifier({{"path", dataURI("video/mp4")}});
  auto names = temporaryFiles();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(std::regex_match(names[0], preparedName)) << names[0];
  EXPECT_EQ(names[0].substr(names[0].size() - 4), ".mp4");
  // The prepared copy is still there after the save and holds exactly the decoded payload.
  EXPECT_EQ(testsupport::readFile(sandbox_->temporary() + "/" + names[0]), video_);
  EXPECT_EQ(exportedBytes(identifier), video_);

  // Only the header's type counts, with or without the base64 marker; a
  // second "," ends the payload.
  savedIdentifier({{"path", "data:video/quicktime," + bridge::Base64::encode(video_) + ",trailing text"}});
  names = temporaryFiles();
  ASSERT_EQ(names.size(), 2u);
  // The names are random and sorted, so the new file may be at either position.
  EXPECT_TRUE(names[0].ends_with(".mov") || names[1].ends_with(".mov"));
}

TEST_F(VideoSaver, DataURIsThatPrepareNothing) {
  struct Row {
    std::string path;
    std::string message;
    const char* reason;
  };
  std::string payload = bridge::Base64::encode(video_);
  // The rows with a bad header carry a valid payload, so the header alone causes the refusal. With
  // no type given, the message is the bare prefix with nothing after it. A line break is not
  // skipped when decoding: it makes the payload invalid.
  const Row rows[] = {
      {"data:video/mp4;base64", media::malformedDataURIMessage, "no comma"},
      {"data:video/x-gangway-unknown;base64," + payload,
       std::string(media::unknownDataURITypePrefix) + "video/x-gangway-unknown", "unknown MIME type, quoted exactly"},
      {"data:;base64," + payload, std::string(media::unknownDataURITypePrefix), "no MIME type at all"},
      {"data:video/mp4;base64," + payload.substr(0, 40) + "\n" + payload.substr(40), media::invalidVideoPathMessage,
       "a line break in the payload"},
      {"data:video/mp4;base64,@@@@", media::invalidVideoPathMessage, "outside the alphabet"},
  };
  for (const Row& row : rows)
    expectRejected(call("saveVideo", {{"path", row.path}}), row.message, media::argumentError, row.reason);
  // Header and payload are both judged before anything is written to the temporary folder.
  EXPECT_TRUE(temporaryFiles().empty()) << "no file is made for any of these";
}

TEST_F(VideoSaver, RemoteVideos) {
  // The routes pair the two sources of an extension, the URL and the declared type: "/clip.mp4"
  // has only a useful URL, "/movie" only a useful type, "/blob" and "/typeless" have neither.
  server_.route("/clip.mp4", reply(200, video_, "application/octet-stream"));
  server_.route("/movie", reply(200, video_, "video/quicktime; charset=binary"));
  server_.route("/blob", reply(200, video_, ""));
  server_.route("/typeless", reply(200, video_, "application/x-gangway-nothing"));
  server_.route("/missing.mp4", reply(404, "<html>Not found</html>", "text/html"));

  savedIdentifier({{"path", server_.url("/clip.mp4")}});
  auto names = temporaryFiles();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].ends_with(".mp4")) << "the URL's extension wins over the declared type: " << names[0];
  EXPECT_TRUE(std::regex_match(names[0], preparedName)) << names[0];

  // The type arrives with a parameter, "; charset=binary", which must not stop it from being
  // recognised.
  savedIdentifier({{"path", server_.url("/movie")}});
  names = temporaryFiles();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[0].ends_with(".mov") || names[1].ends_with(".mov")) << "from video/quicktime";

  for (const char* target : {"/blob", "/typeless"})
    expectRejected(call("saveVideo", {{"path", server_.url(target)}}), media::noExtensionMessage, media::argumentError,
                   target);

  // A 404 does not count as a failed download here. The page is stored under the URL's extension
  // and handed to the library, which refuses it, so the code is the library's and not the
  // download's.
  auto page = call("saveVideo", {{"path", server_.url("/missing.mp4")}});
  EXPECT_FALSE(page.resolved);
  EXPECT_EQ(page.rejection.code, std::string(media::filesystemError));
  EXPECT_TRUE(page.rejection.message.starts_with(media::unableToSaveVideoPrefix)) << page.rejection.message;
  // Longer than the prefix means that a reason follows it.
  EXPECT_GT(page.rejection.message.size(), std::string(media::unableToSaveVideoPrefix).size());
  // The three files are the clip, the movie and this page; the two refused targets before it left
  // none.
  EXPECT_EQ(temporaryFiles().size(), 3u) << "the error page stays in tmp/ as an mp4";
}

// The shared session's own error text for a download of `text`, asked of
// the session directly.
std::string sessionErrorFor(const std::string& text) {
  // Each result that is not an error text from the session starts with "<", so the caller can
  // recognise it by the first character.
  auto url = platform::URL::parse(text);
  if (!url) return "<does not parse>";
  std::promise<std::string> described;
  // The completion handler hands its text over through a promise, which turns the asynchronous
  // download into a plain return value.
  auto task = platform::URLSession::shared()->downloadTask(
      platform::URLRequest(url->absoluteString()),
      [&described](const std::optional<platform::URL>&, const std::optional<platform::URLResponse>&,
                   const std::optional<platform::PlatformError>& error) {
        described.set_value(error ? error->description : "<no error>");
      });
  task->resume();
  auto answer = described.get_future();
  // The wait is limited, so a session that never completes gives a marker text and does not hang
  // the test.
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "<no completion>";
  return answer.get();
}

TEST_F(VideoSaver, PathsThatAreNotRemoteURLs) {
  testsupport::HttpServer closed;
  std::string refused = closed.url("/clip.mp4");
  closed.stop();
  // The first path has no scheme and the second has no listener. Both parse as URLs and so reach
  // the session, whose own error text must come through unchanged.
  for (const std::string& path : {videoPath_, refused}) {
    auto expected = sessionErrorFor(path);
    // Stops when the session gave no error text, as a comparison with a marker would say nothing
    // about the plugin.
    ASSERT_NE(expected.front(), '<') << path << ": " << expected;
    expectRejected(call("saveVideo", {{"path", path}}), expected, media::downloadError,
                   "the session's own text for " + path);
  }
  // These two do not get as far as the session: they are refused as invalid paths, with an
  // argument error and not a download error.
  expectRejected(call("saveVideo", {{"path", "not a url"}}), media::invalidVideoPathMessage, media::argumentError);
  expectRejected(call("saveVideo", {{"path", "file://not a url"}}), media::invalidVideoPathMessage, media::argumentError);
  EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(VideoSaver, ALibraryRefusalGivesItsReason) {
  // The name and the folder are acceptable and only the content is not, so the path check passes
  // and the library is the one to refuse.
  auto notVideo = container_.write("Documents/notes.mp4", "this is text, not a movie");
  auto answer = call("saveVideo", {{"path", "file://" + notVideo}});
  EXPECT_EQ(answer.rejection.code, std::string(media::filesystemError));
  EXPECT_TRUE(answer.rejection.message.starts_with(media::unableToSaveVideoPrefix)) << answer.rejection.message;
  // A file that does not exist inside the container also gives the library's code and not the one
  // for an invalid path.
  auto missing = call("saveVideo", {{"path", "file://" + container_.path() + "/Documents/none.mp4"}});
  EXPECT_EQ(missing.rejection.code, std::string(media::filesystemError)) << missing.rejection.message;
}

}  // namespace
