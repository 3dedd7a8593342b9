/*
 * Tests of how the library creates, lists and refuses albums, shared albums, folders and smart
 * albums. Collections are made directly with createCollection or, in the last test, in a change
 * block, and read back by type, by identifier or as the top level. The lists are mostly compared
 * as titles in order, so these checks fix the order as well as the content.
 */
#include <gtest/gtest.h>

#include "platform/PhotoLibrary.h"
#include "tests/platform/PhotoTestMedia.h"
#include "tests/support/TempDir.h"

using platform::AssetCollectionSubtype;
using platform::AssetCollectionType;
using platform::Collection;
using platform::CollectionEditOperation;
using platform::CollectionKind;

namespace {

std::vector<std::string> titles(const std::vector<Collection>& collections) {
  std::vector<std::string> result;
  for (const auto& collection : collections) result.push_back(collection.localizedTitle.value_or("<none>"));
  return result;
}

class CollectionsTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  std::shared_ptr<platform::PhotoLibrary> library = phototest::openLibrary(dir / "library");

  // Returns a value, so it cannot use a fatal assertion. A refused creation is recorded as a
  // failure and an empty Collection is returned, with which the test goes on.
  Collection create(const std::optional<std::string>& title, CollectionKind kind,
                    const std::optional<std::string>& parent = std::nullopt) {
    auto made = library->createCollection(title, kind, parent);
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().describe());
    return made.ok() ? made.value() : Collection{};
  }
};

TEST_F(CollectionsTest, SmartAlbumsComeInTheirFixedOrder) {
  // For smart albums the subtype albumRegular does not narrow the list: it gives the same three as
  // the subtype any, which is checked below.
  auto all = library->fetchAssetCollections(AssetCollectionType::smartAlbum, AssetCollectionSubtype::albumRegular);
  EXPECT_EQ(titles(all), (std::vector<std::string>{"Recents", "Favorites", "Videos"}));
  for (const auto& album : all) EXPECT_EQ(album.kind, CollectionKind::smartAlbum);
  EXPECT_EQ(titles(library->fetchAssetCollections(AssetCollectionType::smartAlbum, AssetCollectionSubtype::any)),
            titles(all));
  auto videos =
      library->fetchAssetCollections(AssetCollectionType::smartAlbum, AssetCollectionSubtype::smartAlbumVideos);
  ASSERT_EQ(videos.size(), 1u);
  // Videos is third in the fixed order, hence index 2. Comparing identifiers shows that both
  // fetches mean the same album.
  EXPECT_EQ(videos[0].localIdentifier, all[2].localIdentifier);
  // Stable across opens.
  library.reset();
  // The fixture's handle was reset first, so this opens the folder anew. The first smart album
  // must come back with the identifier it had before.
  auto reopened = phototest::openLibrary(dir / "library");
  EXPECT_EQ(reopened->fetchAssetCollections(AssetCollectionType::smartAlbum, AssetCollectionSubtype::any)[0]
                .localIdentifier,
            all[0].localIdentifier);
}

// The collections differ in kind, parent and title, so each list below has something to leave out.
// "2024" lies in a folder: it is among the albums but not at the top level. "Family" is shared: it
// is in neither of these, only in the shared list.
TEST_F(CollectionsTest, EachKindIsListedWhereItBelongs) {
  auto trip = create("Trip", CollectionKind::album);
  auto shared = create("Family", CollectionKind::sharedAlbum);
  auto folder = create("Years", CollectionKind::folder);
  auto inFolder = create("2024", CollectionKind::album, folder.localIdentifier);
  auto untitled = create(std::nullopt, CollectionKind::album);
  auto empty = create("", CollectionKind::album);

  EXPECT_EQ(titles(library->fetchAssetCollections(AssetCollectionType::album, AssetCollectionSubtype::albumRegular)),
            (std::vector<std::string>{"Trip", "2024", "<none>", ""}))
      << "albums, oldest first; not shared albums, not folders";
  EXPECT_EQ(
      titles(library->fetchAssetCollections(AssetCollectionType::album, AssetCollectionSubtype::albumCloudShared)),
      (std::vector<std::string>{"Family"}));
  EXPECT_EQ(titles(library->fetchTopLevelUserCollections()), (std::vector<std::string>{"Trip", "Years", "<none>", ""}))
      << "top level: albums and folders no folder holds";
  EXPECT_EQ(inFolder.parentIdentifier, folder.localIdentifier);
  // No title and an empty title are two states, and both must survive being stored.
  EXPECT_FALSE(untitled.localizedTitle.has_value());
  EXPECT_EQ(empty.localizedTitle, std::optional<std::string>(""));

  // The result follows the order asked for and not the order of creation: "Family" was made after
  // "Trip" but is asked for first. The unknown identifier between them leaves no gap.
  auto found = library->fetchAssetCollections(
      std::vector<std::string>{shared.localIdentifier, "no-such-album", trip.localIdentifier});
  EXPECT_EQ(titles(found), (std::vector<std::string>{"Family", "Trip"})) << "unknown identifiers give nothing";
  EXPECT_EQ(found[0].kind, CollectionKind::sharedAlbum);
  EXPECT_EQ(found[0].subtype, AssetCollectionSubtype::albumCloudShared);
}

TEST_F(CollectionsTest, OnlyAlbumsAndSharedAlbumsTakeContent) {
  struct Case {
    CollectionKind kind;
    bool addContent;
    const char* reason;
  };
  const Case cases[] = {
      {CollectionKind::album, true, "an album holds assets"},
      {CollectionKind::sharedAlbum, true, "a shared album holds assets"},
      {CollectionKind::folder, false, "a folder holds albums, not assets"},
      {CollectionKind::smartAlbum, false, "a smart album follows from the assets"},
  };
  for (const auto& c : cases) {
    // This collection is not stored anywhere and has only its kind set, so the answer has to
    // follow from the kind alone.
    Collection collection;
    collection.kind = c.kind;
    EXPECT_EQ(collection.canPerformEditOperation(CollectionEditOperation::addContent), c.addContent) << c.reason;
  }
  // The same question put to smart albums as the library itself returns them.
  for (const auto& smart : library->fetchAssetCollections(AssetCollectionType::smartAlbum, AssetCollectionSubtype::any))
    EXPECT_FALSE(smart.canPerformEditOperation(CollectionEditOperation::addContent));
}

// Each creation must fail with its exact message and store nothing.
TEST_F(CollectionsTest, CreationsThatCannotBeAreRefused) {
  auto album = create("Trip", CollectionKind::album);
  auto folder = create("Years", CollectionKind::folder);
  struct Case {
    CollectionKind kind;
    std::optional<std::string> parent;
    std::string message;
  };
  // The second case gives an album as the parent. Its identifier exists, but not as a folder, so
  // the message is the same as for an identifier nobody has.
  const Case cases[] = {
      {CollectionKind::smartAlbum, std::nullopt, "Smart albums follow from the assets and cannot be created"},
      {CollectionKind::album, album.localIdentifier, "The folder " + album.localIdentifier + " does not exist"},
      {CollectionKind::album, std::string("nothing"), "The folder nothing does not exist"},
      {CollectionKind::sharedAlbum, folder.localIdentifier, "A shared album cannot be put in a folder"},
  };
  for (const auto& c : cases) {
    auto made = library->createCollection("x", c.kind, c.parent);
    ASSERT_FALSE(made.ok()) << c.message;
    EXPECT_EQ(made.error().description, c.message);
  }
  // The two are "Trip" and "Years", made before the refused attempts.
  EXPECT_EQ(library->fetchTopLevelUserCollections().size(), 2u) << "nothing was stored";
}

TEST_F(CollectionsTest, AnAlbumMadeInAChangeBlockIsListed) {
  std::string identifier;
  auto outcome = phototest::performAndWait(*library, [&](platform::PhotoLibraryChanges& changes) {
    // The placeholder gives the identifier before the album is stored, and the same identifier
    // must find it once the change is through.
    identifier = changes.creationRequestForAssetCollection("From the app").placeholderForCreatedAssetCollection()
                     .localIdentifier;
  });
  EXPECT_TRUE(outcome.success);
  EXPECT_FALSE(outcome.onCallerThread);
  auto found = library->fetchAssetCollections(std::vector<std::string>{identifier});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].localizedTitle, std::optional<std::string>("From the app"));
  // The request was given only a title, so a plain album is what it makes by default.
  EXPECT_EQ(found[0].kind, CollectionKind::album);
}

}  // namespace
