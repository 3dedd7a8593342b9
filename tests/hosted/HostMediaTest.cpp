// Media through the real gangway-host over stdio: the authorization prompt
// as a "ui" message answered by "authorizationResult", photos added with
// "importMedia", a save from a real HTTP server, and an export read back
// through the Filesystem plugin.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>

#include "bridge/Base64.h"
#include "bridge/BridgeJson.h"
#include "tests/support/HostProcess.h"
#include "tests/support/HttpServer.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/TempDir.h"

using bridge::BridgeArray;
using bridge::BridgeObject;
using bridge::BridgeValue;
using testsupport::errorOf;
using testsupport::HostProcess;
using testsupport::HttpReply;
using testsupport::textOf;

namespace {

// Each test calls start() itself. send() and answer() are separate and matched by id, so a test
// can leave one call pending while it answers a prompt or makes other calls.
class HostMedia : public ::testing::Test {
 protected:
  void start() {
    host_ = std::make_unique<HostProcess>(std::vector<std::string>{
        "--data-dir", data_.path(), "--photo-library", library_.path(), testsupport::demoBundle()});
    // An ASSERT in a helper leaves only the helper, so the test body would still go on after a
    // failure here.
    ASSERT_EQ(textOf(host_->ready(), "type"), "ready");
  }
  void TearDown() override {
    // A test that is skipped before start() has no host to shut down.
    if (!host_) return;
    // The end of input is what makes the host exit, so it must come before wait(). The output is
    // judged last, when no more can arrive.
    host_->closeInput();
    EXPECT_EQ(host_->wait(), 0) << host_->standardError();
    EXPECT_TRUE(host_->strayLines().empty());
  }
  // Returns the id at once. Ids count up from 1 within a test, so two pending calls are never
  // confused.
  long long send(const std::string& method, BridgeObject options = {}) {
    long long id = nextId_++;
    host_->send(BridgeObject{{"type", "call"}, {"id", id}, {"plugin", "Media"}, {"method", method}, {"options", std::move(options)}});
    return id;
  }
  // A missing answer fails the test but does not stop it; the caller gets an empty object.
  BridgeObject answer(long long id, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto message = host_->answerTo(BridgeValue(id), timeout);
    EXPECT_TRUE(message) << "no answer to " << id;
    return message.value_or(BridgeObject{});
  }
  // Other "ui" messages, such as those of the splash overlay, share the type, so the kind is
  // compared as well. The access level is left for the caller to check.
  BridgeObject nextPrompt() {
    auto prompt = host_->nextMatching([](const BridgeObject& m) {
      return textOf(m, "type") == "ui" && textOf(m, "kind") == "authorizationPrompt";
    });
    EXPECT_TRUE(prompt) << "no authorization prompt";
    return prompt.value_or(BridgeObject{});
  }
  // Sets a status directly, so that tests about other things are not stopped by a prompt.
  void setAuthorization(const char* level, const char* status) {
    auto done = host_->system("setAuthorization", {{"accessLevel", level}, {"status", status}});
    ASSERT_TRUE(done);
    ASSERT_EQ(textOf(*done, "type"), "resolve") << bridge::toJson(BridgeValue(*done));
  }
  // Returns the new identifiers as the host lists them; callers match them to `files` by position.
  // If a level of the answer is missing the list stays empty, and the caller's size check reports
  // it.
  std::vector<std::string> import(const std::vector<std::string>& files) {
    BridgeArray paths;
    for (const auto& file : files) paths.push_back(file);
    auto done = host_->system("importMedia", {{"files", paths}});
    EXPECT_TRUE(done && textOf(*done, "type") == "resolve") << (done ? bridge::toJson(BridgeValue(*done)) : "");
    std::vector<std::string> identifiers;
    if (done)
      if (auto* data = done->find("data"); data && data->asObject())
        if (auto* list = data->asObject()->find("identifiers"); list && list->asArray())
          for (const auto& id : *list->asArray()) identifiers.push_back(*id.asString());
    return identifiers;
  }
  // The result points into `answer`, so a caller that keeps it must keep the message in a variable
  // too. Without a data object it refers to a shared empty one, which lets lookups go on and find
  // nothing.
  static const BridgeObject& dataOf(const BridgeObject& answer) {
    static const BridgeObject none;
    auto* data = answer.find("data");
    return data && data->asObject() ? *data->asObject() : none;
  }

  // Declared before host_ and therefore destroyed after it: the folders outlive the process that
  // uses them.
  testsupport::TempDir data_, library_, files_;
  std::unique_ptr<HostProcess> host_;
  long long nextId_ = 1;
};

TEST_F(HostMedia, MediaIsInTheReadyTableWithItsMethods) {
  start();
  const BridgeArray* plugins = host_->ready().find("plugins")->asArray();
  const BridgeObject* media = nullptr;
  for (const auto& plugin : *plugins)
    if (textOf(*plugin.asObject(), "name") == "Media") media = plugin.asObject();
  ASSERT_TRUE(media);
  EXPECT_EQ(textOf(*media, "id"), "MediaPlugin");
  BridgeArray methods;
  for (const char* name : {"getMedias", "getMediaByIdentifier", "getAlbums", "createAlbum", "savePhoto", "saveVideo",
                           "getAlbumsPath"})
    methods.push_back(BridgeObject{{"name", name}, {"rtype", "promise"}});
  // The whole list is compared, so a method added to the plugin has to be added here as well.
  // getAlbumsPath belongs to it although calling it is answered with UNIMPLEMENTED, as the next
  // lines check.
  EXPECT_EQ(*media->find("methods"), BridgeValue(methods));
  auto path = answer(send("getAlbumsPath"));
  EXPECT_EQ(*path.find("error"), BridgeValue(BridgeObject{{"message", "Not implemented on iOS."}, {"code", "UNIMPLEMENTED"}}));
}

TEST_F(HostMedia, ThePromptDecidesAndItsAnswerIsRemembered) {
  start();
  // Only sent, not awaited: the answer depends on the prompt, and waiting for it first would run
  // into the timeout.
  long long first = send("getAlbums");
  auto prompt = nextPrompt();
  EXPECT_EQ(textOf(prompt, "accessLevel"), "readWrite");
  // The promptId ties this result to the prompt just shown.
  auto done = host_->system("authorizationResult", {{"promptId", *prompt.find("promptId")}, {"status", "limited"}});
  ASSERT_TRUE(done);
  EXPECT_EQ(textOf(*done, "type"), "resolve");
  // Limited access counts as a refusal here, with the same code that the next call gets without
  // being asked.
  EXPECT_EQ(*answer(first).find("error"),
            BridgeValue(BridgeObject{{"message", "Access to photos not allowed by user"}, {"code", "accessDenied"}}));

  // Limited is kept: no second prompt, still refused.
  auto again = answer(send("getMedias"));
  EXPECT_EQ(textOf(errorOf(again), "code"), "accessDenied");

  // Add-only has its own prompt; granting it lets a save go ahead.
  long long save = send("saveVideo", {{"path", "data:video/mp4"}});
  prompt = nextPrompt();
  EXPECT_EQ(textOf(prompt, "accessLevel"), "addOnly");
  host_->system("authorizationResult", {{"promptId", *prompt.find("promptId")}, {"status", "authorized"}});
  // The path has no comma, which a data URI needs before its content. Getting this error instead
  // of accessDenied proves that the save passed the authorization, and no real video is needed for
  // it.
  EXPECT_EQ(*answer(save).find("error"),
            BridgeValue(BridgeObject{{"message", "Malformed data URI"}, {"code", "argumentError"}}));

  // Replaces the remembered "limited", after which the same call that was refused above succeeds.
  setAuthorization("readWrite", "authorized");
  auto albums = answer(send("getAlbums"));
  EXPECT_EQ(textOf(albums, "type"), "resolve");
  // nextPrompt() took out the two prompts that were expected, so one among the messages passed
  // over would be one too many.
  for (const auto& message : host_->skipped())
    EXPECT_NE(textOf(message, "kind"), "authorizationPrompt") << "a determined status is never prompted for";
}

// A reply that the test holds back until it lets it go (at the latest after
// `limit`, so that a stall fails the test instead of hanging it).
class HeldReply {
 public:
  HeldReply(HttpReply reply, std::chrono::seconds limit) : reply_(std::move(reply)), limit_(limit) {}
  // Runs for each request to the route. The wait gives up the mutex, so release() can get in, and
  // a release that came earlier lets the reply go at once. When the limit passes, the reply is
  // sent all the same and released_ stays false.
  HttpReply operator()(const testsupport::HttpRequestRecord&) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit_, [&] { return released_; });
    return reply_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Tells whether the test let the reply go, not whether it was sent: after a timeout it is still
  // false.
  bool released() {
    std::lock_guard lock(mutex_);
    return released_;
  }

 private:
  HttpReply reply_;
  std::chrono::seconds limit_;
  // Guards released_; the reply and the limit do not change after construction. A mutex cannot be
  // copied, which is why the test shares this object through a pointer.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
};

// A save allowed from a prompt's answer waits for its download off the
// library's queue: while the server holds the video back, a second prompt
// is shown and answered, a listing allowed from it is answered and an album
// is created.
TEST_F(HostMedia, WorkAfterAPromptDoesNotHoldUpTheLibrary) {
  start();
  import({testsupport::makeImage(files_.path(), "one.jpg", 300, 200)});
  std::string video = testsupport::readFile(testsupport::makeVideo(files_.path(), "clip.mp4", 0.5));
  // The 30 seconds are longer than the three waits of 8 seconds below together (24), so a library
  // that stalls behind the download fails one of those waits before the video is let go.
  auto held = std::make_shared<HeldReply>(HttpReply::text(200, video), std::chrono::seconds(30));
  testsupport::HttpServer server;
  server.route("/clip.mp4", [held](const testsupport::HttpRequestRecord& request) { return (*held)(request); });
  // Lets the reply go when a failed ASSERT leaves the test early. It is declared after the server
  // and so destroyed before it, which means the server does not shut down with a request still
  // held. Releasing twice does no harm.
  struct Release {
    std::shared_ptr<HeldReply> reply;
    ~Release() { reply->release(); }
  } releaseOnEveryWayOut{held};

  long long save = send("saveVideo", {{"path", server.url("/clip.mp4")}});
  auto prompt = nextPrompt();
  EXPECT_EQ(textOf(prompt, "accessLevel"), "addOnly");
  host_->system("authorizationResult", {{"promptId", *prompt.find("promptId")}, {"status", "authorized"}});
  // Without this wait the steps below might run before the download starts and would then prove
  // nothing.
  ASSERT_TRUE(server.waitForRequests(1)) << "the save's download has begun";

  const auto meanwhile = std::chrono::seconds(8);
  // Listing needs "readWrite", which the "addOnly" answer above did not settle, so a second prompt
  // is due.
  long long listing = send("getMedias");
  // Not nextPrompt(), because this wait needs the shorter limit.
  auto second = host_->nextMatching(
      [](const BridgeObject& m) { return textOf(m, "type") == "ui" && textOf(m, "kind") == "authorizationPrompt"; },
      meanwhile);
  ASSERT_TRUE(second) << "the second authorization request waited for the download";
  EXPECT_EQ(textOf(*second, "accessLevel"), "readWrite");
  host_->system("authorizationResult", {{"promptId", *second->find("promptId")}, {"status", "authorized"}});
  auto listed = answer(listing, meanwhile);
  // The one entry is the imported picture; the video is not in the library yet.
  EXPECT_EQ(dataOf(listed).find("medias")->asArray()->size(), 1u) << bridge::toJson(BridgeValue(listed));
  auto album = answer(send("createAlbum", {{"name", "Meanwhile"}}), meanwhile);
  EXPECT_EQ(textOf(album, "type"), "resolve") << bridge::toJson(BridgeValue(album));
  // Checked after the three steps and before the release: it shows that none of them succeeded
  // merely because the download was over.
  EXPECT_FALSE(held->released()) << "all of that while the video was still held back";

  held->release();
  auto saved = answer(save);
  EXPECT_NE(textOf(dataOf(saved), "identifier"), "<none>") << bridge::toJson(BridgeValue(saved));
  auto videos = answer(send("getMedias", {{"types", "videos"}}));
  // The filter leaves out the imported picture, so the single entry is the saved video.
  EXPECT_EQ(dataOf(videos).find("medias")->asArray()->size(), 1u);
}

TEST_F(HostMedia, ImportedPhotosAreListedWithThumbnails) {
  start();
  setAuthorization("readWrite", "authorized");
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i) files.push_back(testsupport::makeImage(files_.path(), "p" + std::to_string(i) + ".jpg", 400, 300, 60 * i));
  // The dates have to be in the files before the import reads them. They rise with the index, the
  // reverse of the order expected in the listing.
  ASSERT_TRUE(testsupport::writeMetadata({{files[0], "2021:01:01 00:00:00", {}, {}, {}},
                                          {files[1], "2022:01:01 00:00:00", {}, {}, {}},
                                          {files[2], "2023:01:01 00:00:00", {}, {}, {}}}));
  auto identifiers = import(files);
  // Stops here on a wrong count, since the identifiers are indexed below.
  ASSERT_EQ(identifiers.size(), 3u);
  auto listed = answer(send("getMedias", {{"thumbnailWidth", 100}, {"thumbnailHeight", 100}}));
  const auto& medias = *dataOf(listed).find("medias")->asArray();
  ASSERT_EQ(medias.size(), 3u);
  // Newest first: the picture of 2023, imported last, leads, and the one of 2021 ends the list.
  EXPECT_EQ(textOf(*medias[0].asObject(), "identifier"), identifiers[2]);
  EXPECT_EQ(textOf(*medias[2].asObject(), "identifier"), identifiers[0]);
  for (const auto& entry : medias) {
    const auto& asset = *entry.asObject();
    EXPECT_EQ(textOf(asset, "type"), "photo");
    // Fitting 400 by 300 inside 100 by 100 would give a height of 75. Expecting 100 means that the
    // shorter side fills the requested size.
    EXPECT_EQ(*asset.find("thumbnailHeight")->asDouble(), 100.0);
    EXPECT_TRUE(bridge::Base64::decode(textOf(asset, "data"))) << "Base64 JPEG";
  }
}

// Whether the process has a shared object whose file name holds `name` mapped.
bool maps(pid_t pid, const std::string& name) {
  // Each line of this Linux file describes one mapping and ends with the path of the mapped file,
  // if there is one. If the file cannot be opened the loop does not run and the result is false.
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find(name) != std::string::npos) return true;
  return false;
}

// The media libraries cost a start tens of milliseconds and megabytes, so
// the host loads them with the first call that works on a picture, and a
// call that only reads the catalogue does not.
TEST_F(HostMedia, TheMediaLibrariesAreLoadedByTheFirstCallThatNeedsThem) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "under the sanitizers the module is loaded with the executable";
#endif
  start();
  setAuthorization("readWrite", "authorized");
  // This call reads the catalogue only. It has to be answered before the check below, so that the
  // check covers a call and not just the start.
  EXPECT_EQ(textOf(answer(send("getAlbums")), "type"), "resolve");
  for (const char* name : {"libgangway_media_codecs", "libvips", "libavformat", "libexiv2"})
    EXPECT_FALSE(maps(host_->pid(), name)) << name << " is loaded before any picture is touched";
  // From here on pictures are worked on, first by the import and then by a thumbnail. The check
  // that nothing is loaded cannot be moved below this line.
  ASSERT_EQ(import({testsupport::makeImage(files_.path(), "p.jpg", 40, 30, 0)}).size(), 1u);
  auto listed = answer(send("getMedias", {{"thumbnailWidth", 10}, {"thumbnailHeight", 10}}));
  EXPECT_EQ(dataOf(listed).find("medias")->asArray()->size(), 1u);
  for (const char* name : {"libgangway_media_codecs", "libvips", "libavformat", "libexiv2"})
    EXPECT_TRUE(maps(host_->pid(), name)) << name;
}

TEST_F(HostMedia, SaveFromAServerThenExportAndReadThroughFilesystem) {
  start();
  setAuthorization("readWrite", "authorized");
  // Both levels are settled in advance, as the test reads albums and media and also adds to them.
  setAuthorization("addOnly", "authorized");
  std::string png = testsupport::readFile(testsupport::makeImage(files_.path(), "s.png", 12, 10, 90));
  ASSERT_FALSE(png.empty());
  testsupport::HttpServer server;
  server.route("/s.png", HttpReply::text(200, png).header("Content-Type", "image/png"));

  auto smart = answer(send("getAlbums"));
  // Nobody has created an album in this new library, so the first one listed is a smart album.
  std::string smartId = textOf(*dataOf(smart).find("albums")->asArray()->front().asObject(), "identifier");
  auto refused = answer(send("savePhoto", {{"path", server.url("/s.png")}, {"albumIdentifier", smartId}}));
  EXPECT_EQ(textOf(errorOf(refused), "message"), "Album doesn't support adding content (is this a smart album?)");
  // The album is refused before anything is fetched. This has to be checked before the next save,
  // which requests the same address.
  EXPECT_EQ(server.requestCount(), 0u);

  auto saved = answer(send("savePhoto", {{"path", server.url("/s.png")}}));
  std::string identifier = textOf(dataOf(saved), "identifier");
  ASSERT_NE(identifier, "<none>") << bridge::toJson(BridgeValue(saved));
  auto exported = answer(send("getMediaByIdentifier", {{"identifier", identifier}}));
  std::string path = textOf(dataOf(exported), "path");
  ASSERT_TRUE(path.ends_with(".png")) << path;
  // rfind with position 0 tries only the start of the string, so this is a prefix test. The export
  // is a copy in the caches folder of the data directory, not a path into the photo library.
  EXPECT_EQ(path.rfind("file://" + data_.path() + "/Library/Caches/image-", 0), 0u) << path;

  // The exported file URL is passed on as it is, without a "directory", the way an app would use
  // it.
  auto read = host_->call("Filesystem", "readFile", {{"path", path}});
  ASSERT_TRUE(read);
  EXPECT_EQ(textOf(*read, "type"), "resolve") << bridge::toJson(BridgeValue(*read));
  auto content = bridge::Base64::decode(textOf(dataOf(*read), "data"));
  ASSERT_TRUE(content);
  // Byte for byte the picture that was served: neither the save nor the export encodes it again.
  EXPECT_EQ(std::string(content->begin(), content->end()), png);
}

}  // namespace
