/*
 * Checks that fetches from a photo library return the right assets in the right order. The suite
 * imports six files once, and the tests share that library, so they must leave its assets and
 * favourites as they are. Each result is compared with identifiers picked from importOrder or with
 * expectedOrder, which fetches the assets by identifier and then filters and sorts them in memory.
 * An index into importOrder stands for a file, so 0 is a.jpg and 5 is d.jpg.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/PhotoLibrary.h"
#include "tests/platform/PhotoTestMedia.h"
#include "tests/support/TempDir.h"

using platform::Asset;
using platform::AssetMediaType;
using platform::AssetSortKey;
using platform::PhotoFetchOptions;
using platform::SortDescriptor;

namespace {

std::vector<std::string> identifiers(const std::vector<Asset>& assets) {
  std::vector<std::string> result;
  for (const auto& asset : assets) result.push_back(asset.localIdentifier);
  return result;
}

// A small library of photos and videos with sizes, dates, durations and
// favourites that differ, and some that tie.
class FetchTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. The order of the imports matters, because
  // importOrder decides every tie in expectedOrder.
  static void SetUpTestSuite() {
    dir = new testsupport::TempDir;
    library = phototest::openLibrary(*dir / "library");
    struct Item {
      std::string file;
      phototest::PhotoSpec spec;
      bool video = false;
    };
    // a.jpg and d.jpg share one spec, so they tie on date and size. plain.mp4 is also 64 by 48,
    // which makes a three-way tie: by ascending width the order is b.png (30), d.jpg, plain.mp4,
    // a.jpg (all 64), c.jpg (80), rotated.mov (240).
    std::vector<Item> items = {
        {"a.jpg", {64, 48, "jpeg", "2024:01:01 10:00:00", "+00:00"}},
        {"b.png", {30, 40, "png"}},
        {"c.jpg", {80, 20, "jpeg", "2023:05:05 08:00:00", "-05:00"}},
        {"rotated.mov", {}, true},
        {"plain.mp4", {}, true},
        {"d.jpg", {64, 48, "jpeg", "2024:01:01 10:00:00", "+00:00"}},
    };
    for (const auto& item : items) {
      // Photos are generated in the temporary directory from their spec. Videos are ready-made
      // fixtures, and their empty spec is not used.
      std::string path = item.video ? phototest::fixture(item.file) : phototest::makePhoto(*dir / item.file, item.spec);
      auto imported = library->importFile(path, std::nullopt);
      ASSERT_TRUE(imported.ok()) << item.file << ": " << imported.error().describe();
      importOrder.push_back(imported.value());
    }
    // The favourites are c.jpg and plain.mp4, one photo and one video, so a favourites fetch has
    // to cross media types.
    ASSERT_TRUE(library->setFavorite(importOrder[2], true).ok());
    ASSERT_TRUE(library->setFavorite(importOrder[4], true).ok());
  }
  static void TearDownTestSuite() {
    // The library's folder lies inside the directory, so the suite gives up its reference to the
    // library before it deletes the directory.
    library.reset();
    delete dir;
  }

  // The order a fetch must give: by each descriptor, ties by import order,
  // newest first.
  static std::vector<std::string> expectedOrder(std::vector<SortDescriptor> sort, std::vector<AssetMediaType> types = {}) {
    // Fetching by identifier keeps the sort descriptors and type filter under test out of the
    // expected result.
    auto all = library->fetchAssets(importOrder);
    std::vector<std::pair<Asset, std::size_t>> rows;
    for (std::size_t i = 0; i < all.size(); ++i) {
      // The import position is looked up by identifier, so the order in which this fetch returns
      // the assets has no influence.
      auto position = std::find(importOrder.begin(), importOrder.end(), all[i].localIdentifier) - importOrder.begin();
      if (types.empty() || std::count(types.begin(), types.end(), all[i].mediaType))
        rows.push_back({all[i], static_cast<std::size_t>(position)});
    }
    // No descriptors means creation date descending, the same default that the fetch itself is
    // held to.
    if (sort.empty()) sort.push_back({AssetSortKey::creationDate, false});
    // Turns every key into a double so that one comparison serves them all. A missing date becomes
    // -1e300, below any real one, so it comes first ascending and last descending.
    auto value = [](const Asset& a, AssetSortKey key) -> double {
      switch (key) {
        case AssetSortKey::creationDate: return a.creationDate ? double(a.creationDate->time_since_epoch().count()) : -1e300;
        case AssetSortKey::modificationDate:
          return a.modificationDate ? double(a.modificationDate->time_since_epoch().count()) : -1e300;
        case AssetSortKey::mediaType: return double(a.mediaType);
        case AssetSortKey::pixelWidth: return double(a.pixelWidth);
        case AssetSortKey::pixelHeight: return double(a.pixelHeight);
        case AssetSortKey::duration: return a.duration;
        case AssetSortKey::favorite: return a.favorite ? 1 : 0;
      }
      return 0;
    };
    // The first descriptor whose values differ decides. When all are equal the higher import
    // position wins, whatever the direction of the keys. Positions differ between assets, so no
    // two rows compare equal and it does not matter that std::sort is not stable.
    std::sort(rows.begin(), rows.end(), [&](const auto& left, const auto& right) {
      for (const auto& d : sort) {
        double l = value(left.first, d.key), r = value(right.first, d.key);
        if (l != r) return d.ascending ? l < r : l > r;
      }
      return left.second > right.second;
    });
    std::vector<std::string> result;
    for (const auto& row : rows) result.push_back(row.first.localIdentifier);
    return result;
  }

  // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite.
  static testsupport::TempDir* dir;
  static std::shared_ptr<platform::PhotoLibrary> library;
  static std::vector<std::string> importOrder;
};

testsupport::TempDir* FetchTest::dir = nullptr;
std::shared_ptr<platform::PhotoLibrary> FetchTest::library;
std::vector<std::string> FetchTest::importOrder;

TEST_F(FetchTest, EverySortKeyOrdersBothWaysWithTiesInReverseImportOrder) {
  const AssetSortKey keys[] = {AssetSortKey::creationDate, AssetSortKey::modificationDate, AssetSortKey::mediaType,
                               AssetSortKey::pixelWidth,   AssetSortKey::pixelHeight,      AssetSortKey::duration,
                               AssetSortKey::favorite};
  for (auto key : keys) {
    for (bool ascending : {true, false}) {
      PhotoFetchOptions options;
      options.sortDescriptors = {{key, ascending}};
      auto fetched = identifiers(library->fetchAssets(options));
      EXPECT_EQ(fetched, expectedOrder(options.sortDescriptors))
          << "key " << static_cast<int>(key) << (ascending ? " ascending" : " descending");
      // The same fetch again must give the same list, ties included.
      EXPECT_EQ(fetched, identifiers(library->fetchAssets(options))) << "repeatable";
    }
  }
  // Width is compared only within one media type: photos and videos stay in separate groups, each
  // with its widest asset first.
  PhotoFetchOptions twoKeys;
  twoKeys.sortDescriptors = {{AssetSortKey::mediaType, true}, {AssetSortKey::pixelWidth, false}};
  EXPECT_EQ(identifiers(library->fetchAssets(twoKeys)), expectedOrder(twoKeys.sortDescriptors));
}

TEST_F(FetchTest, TheDefaultOrderIsNewestFirst) {
  auto fetched = identifiers(library->fetchAssets(PhotoFetchOptions{}));
  EXPECT_EQ(fetched, expectedOrder({}));
  // a.jpg and d.jpg were taken at the same instant: the later import first.
  auto a = std::find(fetched.begin(), fetched.end(), importOrder[0]);
  auto d = std::find(fetched.begin(), fetched.end(), importOrder[5]);
  EXPECT_LT(d, a);
}

TEST_F(FetchTest, LimitAndMediaTypesFilter) {
  struct Case {
    // 0 means no limit.
    std::int64_t limit;
    std::vector<AssetMediaType> types;
    std::size_t count;
    const char* reason;
  };
  const Case cases[] = {
      {0, {}, 6, "no limit, every type"},
      {2, {}, 2, "the first two of the order"},
      {100, {}, 6, "a limit beyond the library"},
      {0, {AssetMediaType::image}, 4, "photos only"},
      {0, {AssetMediaType::video}, 2, "videos only"},
      {0, {AssetMediaType::image, AssetMediaType::video}, 6, "both"},
      {1, {AssetMediaType::video}, 1, "the newest video"},
      {0, {AssetMediaType::audio}, 0, "no sound in this library"},
  };
  for (const auto& c : cases) {
    PhotoFetchOptions options;
    options.fetchLimit = c.limit;
    options.mediaTypes = c.types;
    auto fetched = identifiers(library->fetchAssets(options));
    auto expected = expectedOrder({}, c.types);
    // Cuts the full order down to the expected count: for limit 2, six identifiers become two.
    // Taking the minimum stops resize from padding a shorter list with empty strings.
    expected.resize(std::min(expected.size(), c.count));
    EXPECT_EQ(fetched, expected) << c.reason;
  }
}

TEST_F(FetchTest, SmartAlbumsFollowTheAssetsAndAlbumsHoldWhatWasAdded) {
  // The checks below rely on the order of the smart albums: Recents, then Favorites, then Videos.
  auto smart = library->fetchAssetCollections(platform::AssetCollectionType::smartAlbum,
                                              platform::AssetCollectionSubtype::any);
  ASSERT_EQ(smart.size(), 3u);
  PhotoFetchOptions oldestFirst;
  oldestFirst.sortDescriptors = {{AssetSortKey::creationDate, true}};
  EXPECT_EQ(identifiers(library->fetchAssets(smart[0], PhotoFetchOptions{})), expectedOrder({})) << "Recents";
  auto favourites = identifiers(library->fetchAssets(smart[1], PhotoFetchOptions{}));
  // Both sides are sorted, since only membership is checked here and not the order of the album.
  std::sort(favourites.begin(), favourites.end());
  auto expectedFavourites = std::vector<std::string>{importOrder[2], importOrder[4]};
  std::sort(expectedFavourites.begin(), expectedFavourites.end());
  EXPECT_EQ(favourites, expectedFavourites) << "Favorites";
  EXPECT_EQ(identifiers(library->fetchAssets(smart[2], oldestFirst)),
            expectedOrder(oldestFirst.sortDescriptors, {AssetMediaType::video}))
      << "Videos";

  auto album = library->createCollection("Picked", platform::CollectionKind::album);
  ASSERT_TRUE(album.ok());
  // Waits for the change to finish, so the fetches below already see both assets. The new album
  // stays in the shared library, but it adds no asset and so does not disturb the other tests.
  auto outcome = phototest::performAndWait(*library, [&](platform::PhotoLibraryChanges& changes) {
    changes.changeRequestForAssetCollection(album.value())->addAssets(std::vector<std::string>{importOrder[0], importOrder[3]});
  });
  ASSERT_TRUE(outcome.success) << outcome.error->describe();
  // a.jpg dates from January 2024 and rotated.mov from March 2024, so oldest first puts index 0
  // before index 3.
  EXPECT_EQ(identifiers(library->fetchAssets(album.value(), oldestFirst)),
            (std::vector<std::string>{importOrder[0], importOrder[3]}));
  PhotoFetchOptions onlyPhotos;
  onlyPhotos.mediaTypes = {AssetMediaType::image};
  EXPECT_EQ(identifiers(library->fetchAssets(album.value(), onlyPhotos)), std::vector<std::string>{importOrder[0]});
}

TEST_F(FetchTest, IdentifiersThatNameNothingGiveNothing) {
  // An unknown identifier is skipped without an error, and one given twice yields its asset once,
  // so three identifiers give one asset.
  auto found = library->fetchAssets(std::vector<std::string>{"missing", importOrder[1], importOrder[1]});
  EXPECT_EQ(identifiers(found), std::vector<std::string>{importOrder[1]});
}

}  // namespace
