// "getMediaByIdentifier": photos and videos exported into Library/Caches.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "MediaPlugin/AssetExporter.h"
#include "MediaPlugin/PluginError.h"
#include "platform/Data.h"
#include "tests/MediaPlugin/MediaFixture.h"
#include "tests/support/MediaSamples.h"

using bridge::BridgeObject;
using mediatest::expectRejected;
using mediatest::stringAt;
using platform::URL;
using media::createExportFile;
using media::imageExportExtension;

namespace {

class AssetExporter : public mediatest::MediaFixture {
 protected:
  void SetUp() override {
    MediaFixture::SetUp();
    grantAll();
  }
  // The exported file's path, checked to lie directly in the caches folder.
  std::string exported(const std::string& identifier) {
    auto answer = call("getMediaByIdentifier", {{"identifier", identifier}});
    EXPECT_TRUE(answer.resolved) << answer.rejection.message;
    if (!answer.data) return "";
    EXPECT_EQ(stringAt(*answer.data, "identifier"), identifier);
    std::string text = stringAt(*answer.data, "path");
    EXPECT_EQ(text.rfind("file://", 0), 0u) << text;
    auto url = URL::parse(text);
    EXPECT_TRUE(url);
    if (!url) return "";
    EXPECT_EQ(std::filesystem::path(url->path()).parent_path().string(), sandbox_->caches()) << text;
    return url->path();
  }
  static std::string nameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }
};

TEST_F(AssetExporter, APhotoKeepsItsBytesAndItsTypesExtension) {
  auto jpeg = testsupport::makeImage(files_.path(), "photo.jpg", 50, 40);
  ASSERT_FALSE(jpeg.empty());
  auto identifier = importFile(jpeg);
  auto first = exported(identifier);
  auto second = exported(identifier);
  EXPECT_NE(first, second) << "two exports, two files";
  for (const auto& path : {first, second}) {
    EXPECT_TRUE(std::regex_match(nameOf(path), std::regex("image-(0|[1-9][0-9]{0,5})\\.jpeg"))) << path;
    EXPECT_EQ(testsupport::readFile(path), testsupport::readFile(jpeg));
  }
}

TEST_F(AssetExporter, AHEICPhotoStaysHEIC) {
  auto heic = testsupport::makeImage(files_.path(), "photo.heic", 64, 64);
  if (heic.empty()) GTEST_SKIP() << "this system cannot write HEIC";
  auto identifier = library_->importFile(heic, std::nullopt);
  if (!identifier.ok()) GTEST_SKIP() << "this system cannot read HEIC: " << identifier.error().describe();
  auto path = exported(identifier.value());
  EXPECT_TRUE(path.ends_with(".heic")) << path;
  EXPECT_EQ(testsupport::readFile(path), testsupport::readFile(heic));
}

TEST_F(AssetExporter, AVideoIsCopiedUnderItsOwnExtension) {
  auto mov = testsupport::makeVideo(files_.path(), "clip.mov", 0.5);
  ASSERT_FALSE(mov.empty());
  auto path = exported(importFile(mov));
  EXPECT_TRUE(std::regex_match(nameOf(path), std::regex("video-[0-9]+\\.mov"))) << path;
  EXPECT_EQ(testsupport::readFile(path), testsupport::readFile(mov));
}

TEST_F(AssetExporter, ImageDataWithoutAKnownTypeIsPNG) {
  EXPECT_EQ(imageExportExtension(std::nullopt), "png");
  EXPECT_EQ(imageExportExtension("application/x-gangway-nothing"), "png");
  EXPECT_EQ(imageExportExtension("application/octet-stream"), "png") << "a type without a preferred extension";
  EXPECT_EQ(imageExportExtension("image/heic"), "heic");
  EXPECT_EQ(imageExportExtension("image/jpeg"), "jpeg");
}

// A photo whose stored type the library no longer knows (empty, as an older
// or synced catalogue may hold it, or a type with no extension) is still
// exported whole, as PNG by name.
TEST_F(AssetExporter, APhotoOfAnUnknownStoredTypeIsExportedAsPNG) {
  auto jpeg = testsupport::makeImage(files_.path(), "photo.jpg", 30, 20);
  ASSERT_FALSE(jpeg.empty());
  struct Row {
    const char* storedType;
    const char* reason;
  };
  const Row rows[] = {{"", "no stored type"}, {"application/x-gangway-nothing", "a type nobody knows"}};
  for (const Row& row : rows) {
    auto identifier = importFile(jpeg);
    reopenAfter(std::string("UPDATE assets SET uniform_type = '") + row.storedType + "' WHERE identifier = '" +
                identifier + "'");
    auto path = exported(identifier);
    EXPECT_TRUE(std::regex_match(nameOf(path), std::regex("image-(0|[1-9][0-9]{0,5})\\.png")))
        << row.reason << ": " << path;
    EXPECT_EQ(testsupport::readFile(path), testsupport::readFile(jpeg)) << row.reason << ": the bytes as stored";
  }
}

TEST_F(AssetExporter, ATakenNameIsNeverReplaced) {
  // Every name but one is taken: the export must find the free one and
  // leave the others' bytes alone.
  URL caches = URL::fileURL(sandbox_->caches(), true);
  int attempts = 0;
  auto created = createExportFile(caches, "image-", "png", [&](const URL& url) -> platform::Status<> {
    if (++attempts < 5) return platform::fail(platform::PlatformError::fileExists(url.path()));
    return platform::writeData(platform::Data{1, 2, 3}, url, platform::WriteOptions::withoutOverwriting);
  });
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(attempts, 5);
  // A real taken name: writing without overwriting refuses it.
  auto again = platform::writeData(platform::Data{9}, created.value(), platform::WriteOptions::withoutOverwriting);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(platform::PlatformError::isAlreadyThere(again.error()));
  EXPECT_EQ(testsupport::readFile(created->path()), std::string("\1\2\3", 3));
  // Other failures end at once.
  attempts = 0;
  auto failed = createExportFile(caches, "image-", "png", [&](const URL& url) -> platform::Status<> {
    ++attempts;
    return platform::fail(platform::PlatformError::isADirectory(url.path()));
  });
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(attempts, 1);
}

TEST_F(AssetExporter, Refusals) {
  expectRejected(call("getMediaByIdentifier"), media::mustProvideIdentifierMessage, media::argumentError);
  expectRejected(call("getMediaByIdentifier", {{"identifier", 12}}), media::mustProvideIdentifierMessage,
                 media::argumentError);
  expectRejected(call("getMediaByIdentifier", {{"identifier", "no-such-asset"}}), media::assetNotFoundMessage,
                 media::argumentError);
}

TEST_F(AssetExporter, AnAudioAssetIsNeitherPhotoNorVideo) {
  // The library imports photos and videos only; a sound arrives the way a
  // synced library would hold one: as a row of its catalogue.
  auto identifier = importFile(testsupport::makeImage(files_.path(), "p.jpg", 8, 8));
  reopenAfter("UPDATE assets SET media_type = 3, uniform_type = 'audio/x-wav' WHERE identifier = '" + identifier + "'");
  auto assets = library_->fetchAssets(std::vector<std::string>{identifier});
  ASSERT_EQ(assets.size(), 1u);
  ASSERT_EQ(assets[0].mediaType, platform::AssetMediaType::audio);
  expectRejected(call("getMediaByIdentifier", {{"identifier", identifier}}), media::notPhotoOrVideoMessage,
                 media::argumentError);
  auto photos = call("getMedias");
  EXPECT_TRUE(photos.data->find("medias")->asArray()->empty());
  auto everything = call("getMedias", {{"types", "PHOTOS"}});
  auto& medias = *everything.data->find("medias")->asArray();
  // The library draws no thumbnail for a sound, so it is left out there too;
  // were one drawn, the entry would be typed "video".
  for (const auto& entry : medias) EXPECT_EQ(stringAt(*entry.asObject(), "type"), "video");
}

TEST_F(AssetExporter, AnUnusableCachesFolderFailsTheWrite) {
  auto identifier = importFile(testsupport::makeImage(files_.path(), "p.jpg", 8, 8));
  // A file where the folder should be: every write into it fails, even as root.
  std::filesystem::remove_all(sandbox_->caches());
  container_.write("Library/Caches", "not a folder");
  expectRejected(call("getMediaByIdentifier", {{"identifier", identifier}}), media::imageWriteFailedMessage,
                 media::filesystemError);
}

}  // namespace
