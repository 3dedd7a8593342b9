// The catalogue itself: the migration of an older file, and the plans SQLite
// picks for listings, which must not read the whole library.
#include "platform/linux/PhotoCatalog.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "tests/support/TempDir.h"

using platform::AssetMediaType;
using platform::AssetScope;
using platform::AssetSortKey;
using platform::CatalogAsset;
using platform::PhotoCatalog;
using platform::PhotoFetchOptions;
using K = platform::AssetSortKey;

namespace {

// One answer of SQL run straight on the file, as text.
std::string queryFile(const std::string& path, const std::string& sql) {
  // Gives an empty string when the SQL does not prepare, when it yields no row, or when the first
  // column is NULL, so a caller comparing with "3" or "12" sees a plain mismatch. The open is
  // checked with EXPECT_ because ASSERT_ returns without a value, which a function returning a
  // string cannot do.
  sqlite3* database = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &database), SQLITE_OK);
  std::string answer;
  sqlite3_stmt* statement = nullptr;
  // Only the first row is stepped to. The column is tested for null before use because building a
  // std::string from a null pointer is undefined.
  if (sqlite3_prepare_v2(database, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
    answer = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  // The statement goes before the connection: sqlite3_close refuses with SQLITE_BUSY while a
  // statement is still open. Finalizing a null statement, as after a failed prepare, does nothing.
  sqlite3_finalize(statement);
  sqlite3_close(database);
  return answer;
}

// Runs any number of statements separated by semicolons; sqlite3_exec stops at the first that
// fails. The ASSERT_ leaves only this helper, not the test that called it.
void executeOnFile(const std::string& path, const std::string& sql) {
  sqlite3* database = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &database), SQLITE_OK);
  char* message = nullptr;
  // SQLite allocates the message on an error, so it is released with sqlite3_free, which takes
  // null when there was none.
  EXPECT_EQ(sqlite3_exec(database, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(database);
}

// Everything that must differ between rows follows n: n = 3 gives "asset-3", "file-3", a date of
// 1,600,000,003 seconds and a width of 13. Sorting by date or by width therefore sorts by n, while
// the height is 10 in every row.
CatalogAsset assetRow(int n, AssetMediaType type) {
  CatalogAsset row;
  row.asset.localIdentifier = "asset-" + std::to_string(n);
  row.asset.mediaType = type;
  row.asset.creationDate = platform::SystemTime(std::chrono::seconds(1'600'000'000 + n));
  row.asset.pixelWidth = 10 + n;
  row.asset.pixelHeight = 10;
  row.asset.uniformTypeIdentifier = "public.jpeg";
  row.asset.originalFilename = "a.jpg";
  row.fileName = "file-" + std::to_string(n);
  return row;
}

// Six sort keys with two indexes each make the 12 expected below. An index such as
// assets_by_media_type_newest does not fit the pattern and is not counted.
const char* typeIndexCount = "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'assets_by_type_%'";

// A version-2 file is the version-3 schema without the indexes led by the
// media type: made so, with rows in it, then opened again.
TEST(PhotoCatalog, MigratesAVersionTwoCatalogue) {
  testsupport::TempDir folder;
  const std::string path = folder / "catalogue.sqlite";
  {
    // The catalogue lives only in this inner block, so it is closed before plain SQL connections
    // read and alter the file.
    auto catalog = PhotoCatalog::open(path);
    ASSERT_TRUE(catalog.ok()) << catalog.error().description;
    ASSERT_TRUE((*catalog)->write([](PhotoCatalog::Writer& writer) -> platform::Status<> {
      // Odd numbers become videos, so asset-1 and asset-3 are videos and asset-0 and asset-2 are
      // images.
      for (int n = 0; n < 4; ++n) GW_TRY(writer.insertAsset(assetRow(n, n % 2 ? AssetMediaType::video : AssetMediaType::image)));
      return platform::ok();
    }));
  }
  // The starting point is checked first: without it, finding version 3 and 12 indexes at the end
  // would not show that the migration put them there.
  ASSERT_EQ(queryFile(path, "PRAGMA user_version"), "3");
  ASSERT_EQ(queryFile(path, typeIndexCount), "12");
  std::string drop;
  // Each key drops a pair, for example assets_by_type_favorite and assets_by_type_favorite_newest.
  // There is no IF EXISTS, so a renamed index fails here instead of being passed over.
  for (const char* key : {"creation_date", "modification_date", "pixel_width", "pixel_height", "duration", "favorite"})
    drop += std::string("DROP INDEX assets_by_type_") + key + "; DROP INDEX assets_by_type_" + key + "_newest; ";
  // The version is lowered last. Since execution stops at the first error, the file says 2 only if
  // every index was dropped.
  executeOnFile(path, drop + "PRAGMA user_version = 2;");
  ASSERT_EQ(queryFile(path, typeIndexCount), "0");

  // This open does the work under test: it finds version 2 and must bring the file to 3 without
  // losing rows.
  auto reopened = PhotoCatalog::open(path);
  ASSERT_TRUE(reopened.ok()) << reopened.error().description;
  EXPECT_EQ((*reopened)->integrityCheck(), "ok");
  // No sort is given, so the default applies, newest first: asset-3, dated two seconds after
  // asset-1, leads.
  PhotoFetchOptions videos;
  videos.mediaTypes = {AssetMediaType::video};
  auto rows = (*reopened)->fetchAssets({}, videos);
  ASSERT_EQ(rows.size(), 2u) << "the rows of version 2 are kept";
  EXPECT_EQ(rows[0].asset.localIdentifier, "asset-3");
  EXPECT_EQ(rows[1].asset.localIdentifier, "asset-1");
  // Lets go of the catalogue before the file is read again through a separate connection.
  reopened->reset();
  EXPECT_EQ(queryFile(path, "PRAGMA user_version"), "3");
  EXPECT_EQ(queryFile(path, typeIndexCount), "12");
}

// The last line gets a newline too, so the searches below that end in "\n" also match at the end
// of the plan.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// A listing with a limit walks an index in the order asked for and stops at
// the limit: no scan of the table and no sort of everything it holds. One
// media type walks an index led by the media type, so only that type's rows.
TEST(PhotoCatalog, ListingsWalkAnIndexInOrder) {
  testsupport::TempDir folder;
  auto catalog = PhotoCatalog::open(folder / "catalogue.sqlite");
  ASSERT_TRUE(catalog.ok()) << catalog.error().description;
  // The first three fields make up the query, index is the one its plan must name, and reason is
  // printed on failure.
  struct Row {
    AssetScope scope;
    std::vector<AssetMediaType> types;
    std::vector<platform::SortDescriptor> sort;
    const char* index;
    const char* reason;
  };
  // The flag in a sort descriptor is true for ascending. An ascending sort expects the index
  // ending in _newest and a descending one the plain name, except for the media type, whose single
  // value leaves only the import order to sort by.
  const std::vector<Row> rows = {
      {{}, {AssetMediaType::video}, {}, "assets_by_type_creation_date", "videos, newest first (the default order)"},
      {{}, {AssetMediaType::image}, {{K::creationDate, false}}, "assets_by_type_creation_date", "photos, newest first"},
      {{}, {AssetMediaType::video}, {{K::creationDate, true}}, "assets_by_type_creation_date_newest",
       "oldest first, ties newest import first"},
      {{}, {AssetMediaType::video}, {{K::modificationDate, false}}, "assets_by_type_modification_date",
       "by modification"},
      {{}, {AssetMediaType::image}, {{K::pixelWidth, true}}, "assets_by_type_pixel_width_newest", "by width"},
      {{}, {AssetMediaType::image}, {{K::pixelHeight, false}}, "assets_by_type_pixel_height", "by height"},
      {{}, {AssetMediaType::video}, {{K::duration, false}}, "assets_by_type_duration", "longest videos first"},
      {{}, {AssetMediaType::image}, {{K::favorite, false}}, "assets_by_type_favorite", "favourites first"},
      {{}, {AssetMediaType::video}, {{K::mediaType, false}}, "assets_by_media_type_newest",
       "by the type itself: one value, so newest import first"},
      {{AssetScope::Kind::videos}, {}, {}, "assets_by_type_creation_date", "the Videos smart album"},
      {{}, {AssetMediaType::image, AssetMediaType::video}, {}, "assets_by_creation_date",
       "two types: the sort key's own index, filtered while walking it"},
      {{}, {}, {{K::duration, true}}, "assets_by_duration_newest", "no filter"},
  };
  for (const Row& row : rows) {
    PhotoFetchOptions options;
    options.fetchLimit = 25;
    options.mediaTypes = row.types;
    options.sortDescriptors = row.sort;
    // No rows are inserted in this test, as it reads the text of the plan and not a listing.
    std::string plan = joined((*catalog)->fetchQueryPlan(row.scope, options));
    const std::string named = std::string("USING INDEX ") + row.index;
    // The name must be followed by a space or a line end. Otherwise assets_by_type_creation_date
    // would also be found inside assets_by_type_creation_date_newest.
    EXPECT_TRUE(plan.find(named + " ") != std::string::npos || plan.find(named + "\n") != std::string::npos)
        << row.reason << "\n" << plan;
    // SQLite reports a separate sorting step as a temporary B-tree.
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << row.reason << "\n" << plan;
    // Only a bare scan of the table ends right after the alias. "SCAN a USING INDEX ..." is
    // allowed, since the unfiltered listing walks a whole index.
    EXPECT_EQ(plan.find("SCAN a\n"), std::string::npos) << row.reason << "\n" << plan;
  }
}

// The fetch statements kept prepared are bounded, and a long list of
// descriptors (repeating keys) still makes a query SQLite takes.
TEST(PhotoCatalog, FetchStatementsAreBounded) {
  testsupport::TempDir folder;
  auto catalog = PhotoCatalog::open(folder / "catalogue.sqlite");
  ASSERT_TRUE(catalog.ok()) << catalog.error().description;
  ASSERT_TRUE((*catalog)->write([](PhotoCatalog::Writer& writer) -> platform::Status<> {
    for (int n = 0; n < 3; ++n) GW_TRY(writer.insertAsset(assetRow(n, AssetMediaType::image)));
    return platform::ok();
  }));
  // Taken after the write and before the first fetch, so whatever is added later comes from the
  // fetches.
  const std::size_t fixed = (*catalog)->preparedStatementCount();
  const AssetSortKey keys[] = {K::creationDate, K::modificationDate, K::mediaType, K::pixelWidth};
  // Three limits times 15 masks give 45 different sets of options, each a chance to keep another
  // statement.
  for (int limit = 1; limit <= 3; ++limit)
    for (int mask = 1; mask < 16; ++mask) {
      PhotoFetchOptions options;
      // Bit k of the mask picks keys[k]: mask 5 takes the creation date and the media type. With
      // limit 1 the sum is 6, which is even, so both ascend.
      for (int k = 0; k < 4; ++k)
        if (mask >> k & 1) options.sortDescriptors.push_back({keys[k], (mask + limit) % 2 == 0});
      options.fetchLimit = limit;
      EXPECT_EQ((*catalog)->fetchAssets({}, options).size(), static_cast<std::size_t>(limit));
    }
  EXPECT_LE((*catalog)->preparedStatementCount(), fixed + PhotoCatalog::fetchStatementCapacity);

  PhotoFetchOptions many;
  // Descriptor 0 is the width ascending, and with widths of 10, 11 and 12 it settles the order
  // alone. Descriptor 2 names the width again, descending, and must not overrule it.
  for (int i = 0; i < 3000; ++i) many.sortDescriptors.push_back({i % 2 ? K::creationDate : K::pixelWidth, i % 3 == 0});
  auto rows = (*catalog)->fetchAssets({}, many);
  ASSERT_EQ(rows.size(), 3u) << "3,000 descriptors";
  EXPECT_EQ(rows[0].asset.localIdentifier, "asset-0") << "narrowest first, as the first descriptor says";
}

}  // namespace
