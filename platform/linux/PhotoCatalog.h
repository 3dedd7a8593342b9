// PhotoCatalog: the photo library's SQLite catalogue of assets, their
// renditions, collections and the authorization settings.
//
// The file is kept in WAL mode (readers never wait for the one writer) with
// its schema version in PRAGMA user_version, migrated on open. Every query
// is a prepared statement with each value bound; the only text put together
// is from fixed fragments of this file: sort keys are mapped to fixed
// column names, media-type filters to a fixed count of placeholders. Each
// sort key has two indexes ending in the import order (ascending and
// descending), and two more led by the media type, so a one-key listing with
// a limit, of the whole library or of one media type, reads only about that
// many rows, however large the library.
//
// Prepared statements are kept: the fixed texts of this file for the
// catalogue's life, the fetch texts (one per filter and order, of which
// callers can make many) in a small cache that drops the least recently used.
//
// Threads: every member may be called from any thread; one connection is
// shared under a mutex. Changes go through write(), one transaction each.
//
// Fault points: inside write(), the BEGIN, the COMMIT and each statement
// step of the Writer consult posix::injectedFault() (PosixCalls.h) first;
// an injected fault fails that step as SQLITE_IOERR does and the
// transaction is rolled back. Reads outside write() have none.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/PhotoAsset.h"
#include "platform/PhotoFetchOptions.h"
#include "platform/Result.h"

namespace platform {

struct CatalogAsset {
  Asset asset;
  std::string fileName;  // in originals/
  int orientation = 1;
};

struct CatalogRendition {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::string fileName;  // in renditions/
};

struct CatalogCollection {
  Collection collection;
  std::int64_t sequence = 0;
};

// Which assets a fetch looks at.
struct AssetScope {
  enum class Kind { library, collection, favorites, imagesAndVideos, videos };
  Kind kind = Kind::library;
  std::int64_t collectionSequence = 0;  // for Kind::collection
};

class PhotoCatalog {
 public:
  static constexpr int schemaVersion = 3;
  // Fetch statements kept prepared at most.
  static constexpr std::size_t fetchStatementCapacity = 16;

  static Result<std::unique_ptr<PhotoCatalog>> open(const std::string& path);
  ~PhotoCatalog();
  PhotoCatalog(const PhotoCatalog&) = delete;
  PhotoCatalog& operator=(const PhotoCatalog&) = delete;

  class Writer;
  // Runs `body` inside one IMMEDIATE transaction: committed when it
  // succeeds, rolled back when it fails (or the commit does).
  Status<> write(const std::function<Status<>(Writer&)>& body);

  std::optional<int> authorization(int accessLevel);

  std::vector<CatalogAsset> fetchAssets(const AssetScope& scope, const PhotoFetchOptions& options);
  std::optional<CatalogAsset> asset(const std::string& localIdentifier);
  std::vector<CatalogRendition> renditions(const std::string& localIdentifier);

  // kind: 1 album, 2 shared album, 3 folder (CollectionKind's stored codes).
  std::vector<CatalogCollection> collections(const std::vector<CollectionKind>& kinds, bool topLevelOnly);
  std::optional<CatalogCollection> collection(const std::string& localIdentifier);

  // For the recovery sweep.
  std::vector<std::string> allOriginalFileNames();
  std::vector<std::string> allRenditionFileNames();

  // PRAGMA integrity_check's first line ("ok").
  std::string integrityCheck();

  // Tests: the prepared statements kept (fixed and fetch texts), and the
  // detail lines of EXPLAIN QUERY PLAN for the fetch of `scope` and `options`.
  std::size_t preparedStatementCount();
  std::vector<std::string> fetchQueryPlan(const AssetScope& scope, const PhotoFetchOptions& options);

 private:
  explicit PhotoCatalog(sqlite3* database);
  Status<> migrate();
  sqlite3_stmt* statement(const std::string& sql);
  // A fetch text's statement, from the bounded cache (under the mutex; valid
  // until the next call).
  sqlite3_stmt* fetchStatement(const std::string& sql);
  Status<> execute(const char* sql);

  std::mutex mutex_;
  sqlite3* database_;
  std::map<std::string, sqlite3_stmt*> statements_;
  // Most recently used first.
  std::list<std::pair<std::string, sqlite3_stmt*>> fetchStatements_;
  friend class Writer;
};

class PhotoCatalog::Writer {
 public:
  Status<> setAuthorization(int accessLevel, int status);
  Status<> insertAsset(const CatalogAsset& asset);
  Status<> insertRendition(const std::string& assetIdentifier, const CatalogRendition& rendition);
  Status<> insertCollection(const Collection& collection);
  Status<> addToCollection(const std::string& collectionIdentifier, const std::string& assetIdentifier);
  // Removes the asset, its renditions and memberships.
  Status<> removeAsset(const std::string& localIdentifier);
  Status<> removeRendition(const std::string& fileName);
  // False when no asset has that identifier.
  Result<bool> setFavorite(const std::string& localIdentifier, bool favorite);

  // Nothing when no collection has that identifier; a failure when the
  // catalogue cannot be read.
  Result<std::optional<CatalogCollection>> collection(const std::string& localIdentifier);
  Result<bool> assetExists(const std::string& localIdentifier);

 private:
  friend class PhotoCatalog;
  Writer(PhotoCatalog& catalog, bool inTransaction) : catalog_(catalog), inTransaction_(inTransaction) {}
  // The fault point before a step of `what` (only inside write()).
  Status<> faultPoint(const char* what) const;
  PhotoCatalog& catalog_;
  bool inTransaction_;
};

}  // namespace platform
