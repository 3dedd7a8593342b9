// "savePhoto" from a real HTTP server into a real library.
#include <gtest/gtest.h>

#include "MediaPlugin/PluginError.h"
#include "platform/FileManager.h"
#include "tests/MediaPlugin/MediaFixture.h"
#include "tests/support/HttpServer.h"
#include "tests/support/MediaSamples.h"

using bridge::BridgeObject;
using bridge::BridgeValue;
using mediatest::expectRejected;
using mediatest::stringAt;
using testsupport::HttpReply;

namespace {

// Serves a small PNG from a local HTTP server and keeps its bytes in png_, so that a test can
// compare what the library gives back with what was sent.
class PhotoSaver : public mediatest::MediaFixture {
 protected:
  void SetUp() override {
    MediaFixture::SetUp();
    // Both levels are granted because the tests save a photo and then read it back through export
    // and listing.
    grant(platform::PhotoAccessLevel::addOnly);
    grant(platform::PhotoAccessLevel::readWrite);
    auto path = testsupport::makeImage(files_.path(), "red.png", 30, 20, 200);
    ASSERT_FALSE(path.empty());
    png_ = testsupport::readFile(path);
    server_.route("/red.png", HttpReply::text(200, png_).header("Content-Type", "image/png"));
  }
  testsupport::HttpServer server_;
  std::string png_;
};

TEST_F(PhotoSaver, APNGKeepsItsBytesAndIsFoundByExportAndListing) {
  auto album = library_->createCollection("Saved", platform::CollectionKind::album);
  ASSERT_TRUE(album.ok());
  auto saved = call("savePhoto", {{"path", server_.url("/red.png")}, {"albumIdentifier", album->localIdentifier}});
  ASSERT_TRUE(saved.resolved) << saved.rejection.message;
  std::string identifier = stringAt(*saved.data, "identifier");
  // The answer holds the identifier and nothing else.
  EXPECT_EQ(saved.data->size(), 1u);

  auto exported = call("getMediaByIdentifier", {{"identifier", identifier}});
  ASSERT_TRUE(exported.resolved) << exported.rejection.message;
  std::string path = stringAt(*exported.data, "path");
  // Searching from position 0 only makes this a test for the prefix; it is fatal because the path
  // is cut and parsed below.
  ASSERT_EQ(path.rfind("file://", 0), 0u);
  EXPECT_EQ(path.substr(path.size() - 4), ".png");
  // Equal bytes show that the picture was not decoded and encoded again on its way through the
  // library.
  EXPECT_EQ(testsupport::readFile(platform::URL::parse(path)->path()), png_) << "stored and exported unchanged";

  auto listed = call("getMedias", {{"albumIdentifier", album->localIdentifier}});
  ASSERT_TRUE(listed.resolved);
  auto& medias = *listed.data->find("medias")->asArray();
  ASSERT_EQ(medias.size(), 1u);
  EXPECT_EQ(stringAt(*medias[0].asObject(), "identifier"), identifier);
  // The PNG was made 30 pixels wide, so the size comes from the picture itself.
  EXPECT_EQ(*medias[0].asObject()->find("fullWidth"), BridgeValue(30));
}

TEST_F(PhotoSaver, AlbumProblemsComeBeforeAnyDownload) {
  // A smart album exists but accepts no additions, so it gets a different message from an
  // identifier that matches nothing.
  auto smart = library_->fetchAssetCollections(platform::AssetCollectionType::smartAlbum,
                                               platform::AssetCollectionSubtype::albumRegular);
  ASSERT_FALSE(smart.empty());
  auto folder = library_->createCollection("Folder", platform::CollectionKind::folder);
  ASSERT_TRUE(folder.ok());
  expectRejected(call("savePhoto", {{"path", server_.url("/red.png")}, {"albumIdentifier", "nothing"}}),
                 media::albumNotFoundMessage, media::argumentError);
  expectRejected(
      call("savePhoto", {{"path", server_.url("/red.png")}, {"albumIdentifier", smart.front().localIdentifier}}),
      media::albumCannotAddMessage, media::argumentError);
  expectRejected(call("savePhoto", {{"path", server_.url("/red.png")}, {"albumIdentifier", folder->localIdentifier}}),
                 media::albumCannotAddMessage, media::argumentError, "a folder takes no assets");
  // The URL in all three calls is one that would deliver a valid picture, so a count of zero shows
  // that the album is checked before the request is made.
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(PhotoSaver, DownloadsThatGiveNoImage) {
  server_.route("/missing.png", HttpReply::text(404, "not here"));
  server_.route("/page", HttpReply::text(200, "<html>hello</html>").header("Content-Type", "text/html"));
  // Started only to obtain a URL with a real port, then stopped, so that connecting to it is
  // refused.
  testsupport::HttpServer closed;
  std::string refused = closed.url("/red.png");
  closed.stop();
  // SetUp made this file and it is a valid PNG, so its row fails because of the file scheme and
  // not because of its content.
  auto local = files_ / "red.png";
  struct Row {
    BridgeObject options;
    const char* reason;
  };
  const Row rows[] = {
      {{{"path", server_.url("/missing.png")}}, "404"},
      {{{"path", refused}}, "connection refused"},
      {{{"path", server_.url("/page")}}, "an answer that is not an image"},
      {{{"path", "not a url at all"}}, "does not parse"},
      {{{"path", "file://" + local}}, "a local file is not pulled in"},
      {{{"path", ""}}, "empty"},
  };
  // Every cause ends in the same message and code; a caller cannot tell a 404 from a text that is
  // no URL.
  for (const Row& row : rows)
    expectRejected(call("savePhoto", row.options), media::unableToDownloadImageMessage, media::downloadError,
                   row.reason);
  // "any" is not a recognised type, so no filter applies and a stray video would show up as well
  // as a photo.
  auto listed = call("getMedias", {{"types", "any"}});
  EXPECT_TRUE(listed.data->find("medias")->asArray()->empty()) << "nothing was saved";
}

TEST_F(PhotoSaver, ARefusedChangeIsTheSameMessageWithOrWithoutAnAlbum) {
  auto album = library_->createCollection("Saved", platform::CollectionKind::album);
  ASSERT_TRUE(album.ok());
  // The trigger aborts each insert into the assets table, so the download succeeds and the failure
  // comes from the library's change. The album is created beforehand and its identifier is used
  // again after the reopening.
  reopenAfter("CREATE TRIGGER locked BEFORE INSERT ON assets BEGIN SELECT RAISE(ABORT, 'assets are locked'); END;");
  grantAll();
  expectRejected(call("savePhoto", {{"path", server_.url("/red.png")}}), media::unableToSaveImageMessage,
                 media::filesystemError);
  // With an album the change also has to add the asset to it, yet the caller gets the same message
  // and code.
  expectRejected(call("savePhoto", {{"path", server_.url("/red.png")}, {"albumIdentifier", album->localIdentifier}}),
                 media::unableToSaveImageMessage, media::filesystemError);
}

}  // namespace
