// saveVideo's file:// path against the container's hostile-path table: every
// path that leads out of the container is refused as an invalid path, links
// that stay inside still save, and the library copies the file that was
// opened, whatever is put at its name afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "MediaPlugin/PluginError.h"
#include "MediaPlugin/VideoSaver.h"
#include "tests/MediaPlugin/MediaFixture.h"
#include "tests/support/HostilePaths.h"
#include "tests/support/MediaSamples.h"

namespace fs = std::filesystem;
using mediatest::expectRejected;
using mediatest::stringAt;

namespace {

class VideoSaverHostilePaths : public mediatest::MediaFixture {
 protected:
  void SetUp() override {
    MediaFixture::SetUp();
    grantAll();
    // A container at <dir>/box beside <dir>/outside, as the table expects.
    box_ = std::make_shared<platform::Sandbox>(root_);
    ASSERT_TRUE(box_->prepare().ok());
    platform::Sandbox::setCurrent(box_);
    fs::create_directories(documents_ + "/sub");
    fs::create_directories(outside_ + "/deep");
    // Real videos outside, so that a path that got through would be saved.
    auto outsideVideo = testsupport::makeVideo(outside_, "made.mp4", 0.5);
    ASSERT_FALSE(outsideVideo.empty());
    fs::copy_file(outsideVideo, outside_ + "/secret.txt");
    fs::copy_file(outsideVideo, outside_ + "/deep/secret.txt");
    insideVideo_ = testsupport::makeVideo(documents_, "clip.mp4", 1.0, 96);
    ASSERT_FALSE(insideVideo_.empty());
    testsupport::hostile::relink(documents_, root_, outside_);
  }
  std::size_t savedVideos() {
    auto listed = call("getMedias", {{"types", "videos"}});
    return listed.data ? listed.data->find("medias")->asArray()->size() : 0;
  }
  std::string exportedBytes(const std::string& identifier) {
    auto exported = call("getMediaByIdentifier", {{"identifier", identifier}});
    EXPECT_TRUE(exported.resolved) << exported.rejection.message;
    return exported.data ? testsupport::readFile(platform::URL::parse(stringAt(*exported.data, "path"))->path()) : "";
  }

  testsupport::TempDir dir_;
  std::string root_ = dir_.path() + "/box";
  std::string documents_ = root_ + "/Documents";
  std::string outside_ = dir_.path() + "/outside";
  std::shared_ptr<platform::Sandbox> box_;
  std::string insideVideo_;
};

TEST_F(VideoSaverHostilePaths, EveryPathLeavingTheContainerIsRefused) {
  for (const char* path : testsupport::hostile::leavingTheContainer) {
    testsupport::hostile::relink(documents_, root_, outside_);
    expectRejected(call("saveVideo", {{"path", "file://" + documents_ + "/" + path}}), media::invalidVideoPathMessage,
                   media::argumentError, path);
  }
  // The container's root itself is no file to take, nor anything above it.
  for (const std::string& path : {root_, root_ + "/", dir_.path() + "/outside/secret.txt"})
    expectRejected(call("saveVideo", {{"path", "file://" + path}}), media::invalidVideoPathMessage,
                   media::argumentError, path);
  EXPECT_EQ(savedVideos(), 0u);
  EXPECT_FALSE(fs::exists(outside_ + "/new.txt"));
}

TEST_F(VideoSaverHostilePaths, LinksThatStayInsideStillSave) {
  struct Row {
    std::string name;
    std::string target;
    const char* reason;
  };
  std::string canonicalRoot = fs::canonical(root_).string();
  const Row rows[] = {
      {"relative.mp4", "clip.mp4", "a relative link beside the file"},
      {"absolute.mp4", documents_ + "/clip.mp4", "absolute, by the container's path as given"},
      {"canonical.mp4", canonicalRoot + "/Documents/clip.mp4", "absolute, by the container's canonical path"},
      {"viaTmp.mp4", "../tmp/../Documents/clip.mp4", "through another folder of the container"},
      {"sub/up.mp4", "../clip.mp4", "from a subfolder, up to the file"},
      {"chain.mp4", "relative.mp4", "a link to a link"},
  };
  for (const Row& row : rows) fs::create_symlink(row.target, documents_ + "/" + row.name);
  std::string expected = testsupport::readFile(insideVideo_);
  for (const Row& row : rows) {
    auto answer = call("saveVideo", {{"path", "file://" + documents_ + "/" + row.name}});
    ASSERT_TRUE(answer.resolved) << row.reason << ": " << answer.rejection.message;
    EXPECT_EQ(exportedBytes(stringAt(*answer.data, "identifier")), expected) << row.reason;
    EXPECT_TRUE(fs::is_symlink(documents_ + "/" + row.name)) << "the link stays: " << row.reason;
  }
  // A path with ".." that comes back inside.
  auto answer = call("saveVideo", {{"path", "file://" + documents_ + "/sub/../clip.mp4"}});
  EXPECT_TRUE(answer.resolved) << answer.rejection.message;
  EXPECT_TRUE(fs::exists(insideVideo_));
}

// Between the preparation and the library's copy, the name is swapped for a
// link to a video outside: the library still copies the file that was
// checked and opened.
TEST_F(VideoSaverHostilePaths, ASwapAfterTheCheckChangesNothing) {
  auto prepared = media::prepareVideoFile("file://" + insideVideo_, media::currentVideoFolders());
  ASSERT_FALSE(prepared.pendingError) << prepared.pendingError->description;
  ASSERT_TRUE(prepared.openFile);
  std::string expected = testsupport::readFile(insideVideo_);
  fs::remove(insideVideo_);
  fs::create_symlink(outside_ + "/secret.txt", insideVideo_);

  std::promise<std::string> saved;
  auto identifier = std::make_shared<std::string>();
  library_->performChanges(
      [&](platform::PhotoLibraryChanges& changes) {
        auto* request = changes.creationRequestForAssetFromVideo(prepared.openFile);
        if (request) *identifier = request->placeholderForCreatedAsset().localIdentifier;
      },
      [&](bool success, std::optional<platform::PlatformError> error) {
        saved.set_value(success ? *identifier : "failed: " + (error ? error->description : std::string()));
      });
  auto future = saved.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  std::string savedIdentifier = future.get();
  ASSERT_FALSE(savedIdentifier.starts_with("failed")) << savedIdentifier;
  EXPECT_EQ(exportedBytes(savedIdentifier), expected);
}

// A file inside that cannot be opened is refused as the library refuses
// what it cannot read; a folder inside is the library's refusal too.
TEST_F(VideoSaverHostilePaths, WhatCannotBeOpenedInsideIsTheLibrarysRefusal) {
  for (const std::string& path : {documents_ + "/none.mp4", documents_ + "/sub"}) {
    auto answer = call("saveVideo", {{"path", "file://" + path}});
    EXPECT_FALSE(answer.resolved) << path;
    EXPECT_EQ(answer.rejection.code, std::string(media::filesystemError)) << path;
    EXPECT_TRUE(answer.rejection.message.starts_with(media::unableToSaveVideoPrefix)) << answer.rejection.message;
  }
}

}  // namespace
