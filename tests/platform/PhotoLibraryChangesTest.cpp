/*
 * Tests of change blocks run against a library opened in a temporary folder. A block records its
 * requests on a PhotoLibraryChanges object, phototest::performAndWait hands it to the library and
 * waits for the outcome, and the test then looks at the result through fetches and the files on
 * disk. Identifiers are taken from placeholders inside the block and used afterwards to find what
 * was stored. Besides the changes that succeed, the tests cover requests refused at once with
 * null, changes that fail as a whole, and readers running beside a writer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/PhotoLibrary.h"
#include "tests/platform/PhotoTestMedia.h"
#include "tests/support/TempDir.h"

using platform::AssetResourceType;
using platform::PhotoLibraryChanges;
using platform::URL;

namespace {

namespace fs = std::filesystem;

// The error_code overloads keep a missing folder from throwing: it counts as 0 files, and an error
// on the way ends the loop.
std::size_t filesIn(const std::string& folder) {
  std::size_t count = 0;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) ++count;
  return count;
}

// The order of the members matters: folder is built from dir and library from folder. Destruction
// runs the other way, so the library handle is let go before dir.
class ChangesTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  std::string folder = dir / "library";
  std::shared_ptr<platform::PhotoLibrary> library = phototest::openLibrary(folder);

  std::size_t assetCount() { return library->fetchAssets(platform::PhotoFetchOptions{}).size(); }
  // Adds both folders up, so that 0 means neither an original nor a rendition is there.
  std::size_t fileCount() { return filesIn(folder + "/originals") + filesIn(folder + "/renditions"); }
};

// Both formats go into the same library, so each asset is looked up by its own identifier and not
// by the number of assets.
TEST_F(ChangesTest, PhotoDataIsStoredByteForByteInItsOwnFormat) {
  struct Case {
    phototest::PhotoSpec spec;
    const char* type;
    const char* reason;
  };
  const Case cases[] = {
      {{640, 480, "jpeg", "2024:03:05 16:07:09", "+02:00"}, "image/jpeg", "a JPEG stays a JPEG"},
      {{300, 200, "png"}, "image/png", "a PNG stays a PNG"},
  };
  for (const auto& c : cases) {
    auto data = phototest::photoData(c.spec);
    // Lives outside the block because the block fills it by reference; it may be read once
    // performAndWait has returned.
    std::string identifier;
    auto outcome = phototest::performAndWait(*library, [&](PhotoLibraryChanges& changes) {
      auto& request = changes.creationRequestForAsset();
      request.addResource(AssetResourceType::photo, data);
      identifier = request.placeholderForCreatedAsset().localIdentifier;
    });
    // Dereferencing the error is fine here: the streamed message is evaluated only when the
    // assertion fails.
    ASSERT_TRUE(outcome.success) << c.reason << ": " << outcome.error->describe();
    EXPECT_FALSE(outcome.onCallerThread) << c.reason;
    auto found = library->fetchAssets(std::vector<std::string>{identifier});
    ASSERT_EQ(found.size(), 1u) << "the placeholder's identifier is the asset's: " << c.reason;
    EXPECT_EQ(found[0].uniformTypeIdentifier, c.type) << c.reason;
    EXPECT_EQ(found[0].pixelWidth, c.spec.width) << c.reason;
    auto stored = platform::readData(*library->originalFileURL(identifier));
    ASSERT_TRUE(stored.ok());
    // Comparing the bytes catches what type and width cannot, such as a picture encoded again in
    // the same format and size.
    EXPECT_EQ(stored.value(), data) << c.reason;
  }
}

TEST_F(ChangesTest, AVideoIsCopiedAndTheFileStaysWhereItWas) {
  std::string source = dir / "clip.mov";
  // Works on a copy in the temporary folder, so the shared fixture would survive a move, and the
  // name clip.mov is there to be checked as the original filename.
  fs::copy_file(phototest::fixture("rotated.mov"), source);
  std::string identifier;
  auto outcome = phototest::performAndWait(*library, [&](PhotoLibraryChanges& changes) {
    auto* request = changes.creationRequestForAssetFromVideo(URL::fileURL(source));
    // A fatal assertion returns from the block only. The test body goes on after performAndWait,
    // with the identifier still empty.
    ASSERT_NE(request, nullptr);
    identifier = request->placeholderForCreatedAsset().localIdentifier;
  });
  ASSERT_TRUE(outcome.success) << outcome.error->describe();
  EXPECT_TRUE(fs::exists(source)) << "copied, not moved";
  auto kept = library->originalFileURL(identifier);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(testsupport::readFile(kept->path()), testsupport::readFile(source));
  auto asset = library->fetchAssets(std::vector<std::string>{identifier});
  ASSERT_EQ(asset.size(), 1u);
  EXPECT_EQ(asset[0].mediaType, platform::AssetMediaType::video);
  EXPECT_EQ(asset[0].originalFilename, "clip.mov");
}

// No library is needed, since the URL is refused when the request is made: the call gives null and
// records no creation that could be performed later.
TEST_F(ChangesTest, ACreationRequestNeedsAFileURL) {
  PhotoLibraryChanges changes;
  EXPECT_EQ(changes.creationRequestForAssetFromVideo(*URL::parse("https://example.com/v.mov")), nullptr);
  EXPECT_TRUE(changes.assetCreations().empty());
}

TEST_F(ChangesTest, NewAssetsGoIntoAnAlbumInTheSameChange) {
  auto album = library->createCollection("Trip", platform::CollectionKind::album);
  ASSERT_TRUE(album.ok());
  std::vector<std::string> identifiers;
  auto outcome = phototest::performAndWait(*library, [&](PhotoLibraryChanges& changes) {
    auto& photo = changes.creationRequestForAsset();
    photo.addResource(AssetResourceType::photo, phototest::photoData({64, 48}));
    // The reference to the photo's request is used again after this second creation, so recording
    // a request must leave references to earlier ones valid.
    auto* video = changes.creationRequestForAssetFromVideo(URL::fileURL(phototest::fixture("plain.mp4")));
    // Neither asset is stored yet, so the album's change request names them by their placeholders.
    changes.changeRequestForAssetCollection(album.value())
        ->addAssets(std::vector<platform::ObjectPlaceholder>{photo.placeholderForCreatedAsset(),
                                                             video->placeholderForCreatedAsset()});
    identifiers = {photo.placeholderForCreatedAsset().localIdentifier,
                   video->placeholderForCreatedAsset().localIdentifier};
  });
  ASSERT_TRUE(outcome.success) << outcome.error->describe();
  auto inAlbum = library->fetchAssets(album.value(), platform::PhotoFetchOptions{});
  EXPECT_EQ(inAlbum.size(), 2u);
  // Two in the album and two in the library: membership refers to the assets and makes no further
  // ones.
  EXPECT_EQ(assetCount(), 2u);
}

// The refusal comes from the request call itself, as null, before any change is performed.
TEST_F(ChangesTest, SmartAlbumsAndFoldersTakeNoChangeRequest) {
  PhotoLibraryChanges changes;
  auto smart = library->fetchAssetCollections(platform::AssetCollectionType::smartAlbum,
                                              platform::AssetCollectionSubtype::any);
  EXPECT_EQ(changes.changeRequestForAssetCollection(smart[0]), nullptr);
  auto folder = library->createCollection("Years", platform::CollectionKind::folder);
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(changes.changeRequestForAssetCollection(folder.value()), nullptr);
}

// Each change holds one good photo and one fault; none leaves a row or a file.
TEST_F(ChangesTest, AFailedChangeLeavesNeitherARowNorAFile) {
  std::string notAVideo = dir / "notes.mov";
  std::ofstream(notAVideo) << "these are notes, not a video";
  // Keeps the first half of a real video, so the file starts like one and ends too early, while
  // notes.mov is wrong from its first byte.
  std::string truncated = dir / "truncated.mp4";
  auto whole = testsupport::readFile(phototest::fixture("plain.mp4"));
  std::ofstream(truncated) << whole.substr(0, whole.size() / 2);
  std::string textData = "plain text, not a picture";
  platform::Data notAnImage(textData.begin(), textData.end());
  auto corrupt = phototest::photoData({640, 480});
  // Keeps the first third of the JPEG, so the data begin as a proper picture and then stop.
  corrupt.resize(corrupt.size() / 3);

  // The fault adds its bad request to a change that already holds good ones. The message is the
  // beginning of the expected description, not always the whole of it.
  struct Case {
    std::function<void(PhotoLibraryChanges&)> fault;
    std::string message;
    const char* reason;
  };
  const Case cases[] = {
      {[&](PhotoLibraryChanges& c) { c.creationRequestForAsset().addResource(AssetResourceType::photo, notAnImage); },
       "The photo data: not a photo in a format the library reads", "data that is not an image"},
      {[&](PhotoLibraryChanges& c) {
         c.creationRequestForAsset().addResource(AssetResourceType::photo, platform::Data{});
       },
       "The photo data is empty", "no bytes at all"},
      {[&](PhotoLibraryChanges& c) { c.creationRequestForAsset().addResource(AssetResourceType::photo, corrupt); },
       "The photo data: ", "a JPEG cut short"},
      {[&](PhotoLibraryChanges& c) { c.creationRequestForAssetFromVideo(URL::fileURL(notAVideo)); },
       "notes.mov: not a video: ", "a file that is not a video"},
      {[&](PhotoLibraryChanges& c) { c.creationRequestForAssetFromVideo(URL::fileURL(truncated)); },
       "truncated.mp4: ", "a video cut short"},
      {[&](PhotoLibraryChanges& c) { c.creationRequestForAssetFromVideo(URL::fileURL(dir / "missing.mov")); },
       "missing.mov: cannot be read: ", "a file that is not there"},
      {[&](PhotoLibraryChanges& c) {
         // An album made by hand, with an identifier the catalogue does not hold. The request is
         // used at once, so it must not be null here: the absence is to be found when the change
         // is performed.
         platform::Collection gone;
         gone.localIdentifier = "no-such-album";
         c.changeRequestForAssetCollection(gone)->addAssets(std::vector<std::string>{"x"});
       },
       "The album no-such-album does not exist", "an album that is not there"},
      {[&](PhotoLibraryChanges& c) { c.creationRequestForAsset(); }, "The new asset has no photo or video resource",
       "a creation request without a resource"},
  };
  for (const auto& c : cases) {
    auto outcome = phototest::performAndWait(*library, [&](PhotoLibraryChanges& changes) {
      // The good photo and the new album are recorded before the fault, so a change carried out
      // only in part would leave something to count.
      changes.creationRequestForAsset().addResource(AssetResourceType::photo, phototest::photoData({640, 480}));
      changes.creationRequestForAssetCollection("Made in a failed change");
      c.fault(changes);
    });
    EXPECT_FALSE(outcome.success) << c.reason;
    ASSERT_TRUE(outcome.error.has_value()) << c.reason;
    // Only as many characters as the expected text has are compared. For "The photo data: " that
    // is 16, and the rest of the description is free to vary.
    EXPECT_EQ(outcome.error->description.substr(0, c.message.size()), c.message)
        << c.reason << ": " << outcome.error->description;
    // Zero holds for each case because the cases share one library and none may leave anything; a
    // leftover would make the following cases fail as well.
    EXPECT_EQ(assetCount(), 0u) << c.reason;
    EXPECT_EQ(fileCount(), 0u) << c.reason;
    EXPECT_TRUE(library->fetchTopLevelUserCollections().empty()) << c.reason;
  }
  EXPECT_EQ(library->integrityCheckForTesting(), "ok");
}

}  // namespace

namespace {

// Readers on several threads see each change whole: the count of assets only
// grows, and every asset listed has its original.
TEST_F(ChangesTest, FetchesOnOtherThreadsSeeOnlyCommittedChanges) {
  // Encoded once, ahead of the threads, so that the loop below spends its time on saving.
  auto photo = phototest::photoData({320, 240});
  std::atomic<bool> writing{true};
  // Readers only count what they find wrong; the main thread judges the sum after joining them.
  std::atomic<int> inconsistencies{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      std::size_t last = 0;
      // The round limit ends a reader even if the flag were never cleared.
      for (int round = 0; writing.load() && round < 100000; ++round) {
        auto assets = library->fetchAssets(platform::PhotoFetchOptions{});
        if (assets.size() < last) ++inconsistencies;
        last = assets.size();
        // A change may be committed between the fetch and this lookup. That does no harm, since
        // the writer here only adds assets, so one already listed must still have its file.
        for (const auto& asset : assets)
          if (!library->originalFileURL(asset.localIdentifier)) ++inconsistencies;
      }
    });
  for (int i = 0; i < 6; ++i) {
    auto outcome = phototest::performAndWait(*library, [&](PhotoLibraryChanges& changes) {
      changes.creationRequestForAsset().addResource(AssetResourceType::photo, photo);
    });
    // Not an ASSERT: returning early would destroy threads that are still joinable, which ends the
    // whole process through std::terminate.
    EXPECT_TRUE(outcome.success);
  }
  // Has to come before the joins, or they would wait for the readers to use up their rounds.
  writing = false;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(inconsistencies.load(), 0);
  EXPECT_EQ(assetCount(), 6u);
}

}  // namespace
