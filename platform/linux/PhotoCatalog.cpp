/*
 * Stores photo assets, their renditions, collections and authorization answers in one SQLite
 * database. open() sets up the connection and brings the schema up to date; after that, reads lock
 * mutex_, run a cached statement and copy the rows out, while changes go through write(), which
 * runs a body with a Writer inside one transaction. The connection and both statement caches are
 * shared state guarded by mutex_, so the helpers that hand out statements expect it to be held. A
 * Use object wraps each run of a statement and leaves it ready for the next.
 */
#include "platform/linux/PhotoCatalog.h"

#include <chrono>

#include "platform/linux/PosixCalls.h"

namespace platform {
namespace {

constexpr const char* databaseDomain = "SQLite";

// SQLite keeps only the outcome of the latest call on a connection, so this must run before
// another call is made on it. Without a connection there is nothing to ask, and a general error is
// given.
PlatformError databaseError(sqlite3* database, const std::string& what) {
  return PlatformError{databaseDomain, database ? sqlite3_extended_errcode(database) : SQLITE_ERROR,
                       what + ": " + (database ? sqlite3_errmsg(database) : "cannot open")};
}

// An injected fault, reported as a disk error of SQLite's is.
Status<> injectedFaultPoint(const std::string& what) {
  // Each pass counts as one operation of the current thread, so database steps can be made to fail
  // by number like file operations. SQLite itself is not called.
  if (!posix::injectedFault()) return ok();
  return fail(PlatformError{databaseDomain, SQLITE_IOERR, what + ": " + sqlite3_errstr(SQLITE_IOERR)});
}

// These numbers are stored in the collections table, so changing one would change the meaning of
// existing rows. kindOfCode() has to stay in step with them.
int kindCode(CollectionKind kind) {
  switch (kind) {
    case CollectionKind::album: return 1;
    case CollectionKind::sharedAlbum: return 2;
    case CollectionKind::folder: return 3;
    case CollectionKind::smartAlbum: return 0;
  }
  return 0;
}

CollectionKind kindOfCode(int code) {
  switch (code) {
    case 2: return CollectionKind::sharedAlbum;
    case 3: return CollectionKind::folder;
    default: return CollectionKind::album;
  }
}

// Dates are stored as whole microseconds since the epoch: 1.5 seconds becomes 1500000. Finer
// digits are cut off, so a time read back can differ slightly from the one that was stored.
std::int64_t microsecondsOf(SystemTime time) {
  return std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
}
SystemTime timeOfMicroseconds(std::int64_t value) {
  return SystemTime(std::chrono::duration_cast<SystemTime::duration>(std::chrono::microseconds(value)));
}

// Fixed column names of the sort keys; nothing from outside reaches here.
const char* columnOf(AssetSortKey key) {
  // The names carry the alias "a" that fetchSql() gives the assets table. They go into the SQL as
  // text because a placeholder cannot stand for a column name.
  switch (key) {
    case AssetSortKey::creationDate: return "a.creation_date";
    case AssetSortKey::modificationDate: return "a.modification_date";
    case AssetSortKey::mediaType: return "a.media_type";
    case AssetSortKey::pixelWidth: return "a.pixel_width";
    case AssetSortKey::pixelHeight: return "a.pixel_height";
    case AssetSortKey::duration: return "a.duration";
    case AssetSortKey::favorite: return "a.favorite";
  }
  return "a.creation_date";
}

// readAsset() reads these by position, 0 for the identifier up to 16 for the orientation, so a
// change of order here needs the same change there.
constexpr const char* assetColumns =
    "a.identifier, a.media_type, a.creation_date, a.modification_date, a.pixel_width, a.pixel_height, a.duration, "
    "a.latitude, a.longitude, a.altitude, a.course, a.speed, a.favorite, a.uniform_type, a.original_filename, "
    "a.file_name, a.orientation";

std::string text(sqlite3_stmt* statement, int column) {
  auto* value = sqlite3_column_text(statement, column);
  // The length comes from SQLite, so text with a zero byte inside is kept whole. The text is
  // fetched before its length, as sqlite3_column_bytes() then counts the same UTF-8 form. NULL
  // reads as an empty string.
  return value ? std::string(reinterpret_cast<const char*>(value), sqlite3_column_bytes(statement, column)) : "";
}

CatalogAsset readAsset(sqlite3_stmt* s) {
  CatalogAsset row;
  Asset& asset = row.asset;
  asset.localIdentifier = text(s, 0);
  int type = sqlite3_column_int(s, 1);
  // A number outside 0 to 3 becomes unknown instead of an enum value that no switch expects.
  asset.mediaType = type >= 0 && type <= 3 ? static_cast<AssetMediaType>(type) : AssetMediaType::unknown;
  if (sqlite3_column_type(s, 2) != SQLITE_NULL) asset.creationDate = timeOfMicroseconds(sqlite3_column_int64(s, 2));
  if (sqlite3_column_type(s, 3) != SQLITE_NULL)
    asset.modificationDate = timeOfMicroseconds(sqlite3_column_int64(s, 3));
  asset.pixelWidth = sqlite3_column_int64(s, 4);
  asset.pixelHeight = sqlite3_column_int64(s, 5);
  asset.duration = sqlite3_column_double(s, 6);
  // The latitude answers for all five columns, since insertAsset() fills either all of them or
  // none.
  if (sqlite3_column_type(s, 7) != SQLITE_NULL) {
    Location location;
    location.coordinate = {sqlite3_column_double(s, 7), sqlite3_column_double(s, 8)};
    location.altitude = sqlite3_column_double(s, 9);
    location.course = sqlite3_column_double(s, 10);
    location.speed = sqlite3_column_double(s, 11);
    asset.location = location;
  }
  asset.favorite = sqlite3_column_int(s, 12) != 0;
  asset.uniformTypeIdentifier = text(s, 13);
  asset.originalFilename = text(s, 14);
  row.fileName = text(s, 15);
  row.orientation = sqlite3_column_int(s, 16);
  return row;
}

CatalogCollection readCollection(sqlite3_stmt* s) {
  CatalogCollection row;
  row.sequence = sqlite3_column_int64(s, 0);
  row.collection.localIdentifier = text(s, 1);
  row.collection.kind = kindOfCode(sqlite3_column_int(s, 2));
  // The subtype is not stored; it follows from the kind.
  row.collection.subtype = row.collection.kind == CollectionKind::sharedAlbum ? AssetCollectionSubtype::albumCloudShared
                                                                              : AssetCollectionSubtype::albumRegular;
  if (sqlite3_column_type(s, 3) != SQLITE_NULL) row.collection.localizedTitle = text(s, 3);
  if (sqlite3_column_type(s, 4) != SQLITE_NULL) row.collection.parentIdentifier = text(s, 4);
  return row;
}

// Rows refer to their parent by number, while callers know identifiers, so the subquery
// translates. It gives NULL for a collection at the top level. readCollection() depends on this
// order.
constexpr const char* collectionColumns =
    "c.seq, c.identifier, c.kind, c.title, (SELECT p.identifier FROM collections p WHERE p.seq = c.parent_seq)";

// Binds and resets around one use of a cached statement.
class Use {
 public:
  // The statement may be null when preparing it failed, so callers test s before they bind or
  // step. Two live Use objects must not share one SQL text, as the cache would give both the same
  // statement.
  explicit Use(sqlite3_stmt* statement) : s(statement) {}
  ~Use() {
    if (s) {
      // Without the reset a statement left on a row would keep its read open, and the next user
      // could not bind to it. Clearing the bindings keeps old values from filling a placeholder
      // that is not bound next time.
      sqlite3_reset(s);
      sqlite3_clear_bindings(s);
    }
  }
  Use& bind(std::int64_t value) {
    // SQLite numbers placeholders from 1, hence the increment before use. Values must be bound in
    // the order in which the question marks appear in the SQL.
    sqlite3_bind_int64(s, ++index_, value);
    return *this;
  }
  Use& bindDouble(double value) {
    sqlite3_bind_double(s, ++index_, value);
    return *this;
  }
  Use& bind(const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the string may be gone before the
    // statement is stepped.
    sqlite3_bind_text(s, ++index_, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Use& bindNull() {
    sqlite3_bind_null(s, ++index_);
    return *this;
  }
  template <class T>
  Use& bindOptional(const std::optional<T>& value) {
    // A missing value still has to use up its placeholder, or the values after it would move one
    // place forward.
    if (value) return bind(*value);
    return bindNull();
  }
  sqlite3_stmt* s;

 private:
  int index_ = 0;
};

// AUTOINCREMENT never gives a number out twice, so seq also records the import order that breaks
// ties in listings. Deleting an asset takes its renditions and album entries along through the
// cascades, which work only while foreign keys are switched on for the connection. An asset can
// have one rendition per width.
constexpr const char* schemaVersion1 = R"sql(
CREATE TABLE assets (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  identifier TEXT NOT NULL UNIQUE,
  media_type INTEGER NOT NULL,
  creation_date INTEGER,
  modification_date INTEGER,
  pixel_width INTEGER NOT NULL,
  pixel_height INTEGER NOT NULL,
  duration REAL NOT NULL DEFAULT 0,
  latitude REAL, longitude REAL, altitude REAL, course REAL, speed REAL,
  favorite INTEGER NOT NULL DEFAULT 0,
  uniform_type TEXT NOT NULL,
  original_filename TEXT NOT NULL,
  file_name TEXT NOT NULL UNIQUE,
  orientation INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX assets_by_creation_date ON assets (creation_date, seq);
CREATE INDEX assets_by_modification_date ON assets (modification_date, seq);
CREATE INDEX assets_by_media_type ON assets (media_type, seq);
CREATE INDEX assets_by_pixel_width ON assets (pixel_width, seq);
CREATE INDEX assets_by_pixel_height ON assets (pixel_height, seq);
CREATE INDEX assets_by_duration ON assets (duration, seq);
CREATE INDEX assets_by_favorite ON assets (favorite, seq);
CREATE TABLE renditions (
  asset_seq INTEGER NOT NULL REFERENCES assets (seq) ON DELETE CASCADE,
  width INTEGER NOT NULL,
  height INTEGER NOT NULL,
  file_name TEXT NOT NULL UNIQUE,
  PRIMARY KEY (asset_seq, width)
);
CREATE TABLE collections (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  identifier TEXT NOT NULL UNIQUE,
  kind INTEGER NOT NULL,
  title TEXT,
  parent_seq INTEGER REFERENCES collections (seq)
);
CREATE TABLE collection_assets (
  collection_seq INTEGER NOT NULL REFERENCES collections (seq) ON DELETE CASCADE,
  asset_seq INTEGER NOT NULL REFERENCES assets (seq) ON DELETE CASCADE,
  PRIMARY KEY (collection_seq, asset_seq)
);
CREATE INDEX collection_assets_by_asset ON collection_assets (asset_seq);
CREATE TABLE authorization (
  access_level INTEGER PRIMARY KEY,
  status INTEGER NOT NULL
);
)sql";

// Version 2: the descending twins of the sort indexes, for the tie-break
// (import order, newest first) under an ascending key.
constexpr const char* schemaVersion2 = R"sql(
CREATE INDEX IF NOT EXISTS assets_by_creation_date_newest ON assets (creation_date, seq DESC);
CREATE INDEX IF NOT EXISTS assets_by_modification_date_newest ON assets (modification_date, seq DESC);
CREATE INDEX IF NOT EXISTS assets_by_media_type_newest ON assets (media_type, seq DESC);
CREATE INDEX IF NOT EXISTS assets_by_pixel_width_newest ON assets (pixel_width, seq DESC);
CREATE INDEX IF NOT EXISTS assets_by_pixel_height_newest ON assets (pixel_height, seq DESC);
CREATE INDEX IF NOT EXISTS assets_by_duration_newest ON assets (duration, seq DESC);
CREATE INDEX IF NOT EXISTS assets_by_favorite_newest ON assets (favorite, seq DESC);
)sql";

// Version 3: each sort key's twins led by the media type, so that a listing
// of one type (only the videos, say) walks that type's rows in order instead
// of every row of the library. The media type's own key needs none: its
// twins already lead with it.
constexpr const char* schemaVersion3 = R"sql(
CREATE INDEX IF NOT EXISTS assets_by_type_creation_date ON assets (media_type, creation_date, seq);
CREATE INDEX IF NOT EXISTS assets_by_type_creation_date_newest ON assets (media_type, creation_date, seq DESC);
CREATE INDEX IF NOT EXISTS assets_by_type_modification_date ON assets (media_type, modification_date, seq);
CREATE INDEX IF NOT EXISTS assets_by_type_modification_date_newest ON assets (media_type, modification_date, seq DESC);
CREATE INDEX IF NOT EXISTS assets_by_type_pixel_width ON assets (media_type, pixel_width, seq);
CREATE INDEX IF NOT EXISTS assets_by_type_pixel_width_newest ON assets (media_type, pixel_width, seq DESC);
CREATE INDEX IF NOT EXISTS assets_by_type_pixel_height ON assets (media_type, pixel_height, seq);
CREATE INDEX IF NOT EXISTS assets_by_type_pixel_height_newest ON assets (media_type, pixel_height, seq DESC);
CREATE INDEX IF NOT EXISTS assets_by_type_duration ON assets (media_type, duration, seq);
CREATE INDEX IF NOT EXISTS assets_by_type_duration_newest ON assets (media_type, duration, seq DESC);
CREATE INDEX IF NOT EXISTS assets_by_type_favorite ON assets (media_type, favorite, seq);
CREATE INDEX IF NOT EXISTS assets_by_type_favorite_newest ON assets (media_type, favorite, seq DESC);
)sql";

// The fetch's text; its placeholders are bound by bindFetch() in order.
std::string fetchSql(const AssetScope& scope, const PhotoFetchOptions& options) {
  // For the videos scope with no other options this gives "WHERE 1 AND a.media_type = 2 ORDER BY
  // a.creation_date DESC, a.seq DESC LIMIT ?". The "WHERE 1" lets each later condition start with
  // AND.
  std::string sql = std::string("SELECT ") + assetColumns + " FROM assets a";
  bool inCollection = scope.kind == AssetScope::Kind::collection;
  // This placeholder comes before those of the media types, which is why bindFetch() binds the
  // collection first.
  if (inCollection) sql += " JOIN collection_assets ca ON ca.asset_seq = a.seq AND ca.collection_seq = ?";
  sql += " WHERE 1";
  // The unary + keeps the planner off the media type's constraint, on the
  // sort key's index: filtering while walking it reads only as many rows as
  // the limit needs when the filter keeps most rows. One media type of the
  // whole library is an equality on the indexes led by the media type
  // instead, which walks only that type's rows, however few of them there are.
  switch (scope.kind) {
    case AssetScope::Kind::favorites: sql += " AND +a.favorite = 1"; break;
    case AssetScope::Kind::imagesAndVideos: sql += " AND +a.media_type IN (1, 2)"; break;
    case AssetScope::Kind::videos: sql += " AND a.media_type = 2"; break;
    default: break;
  }
  // Both forms write one placeholder per type, so three types give "IN (?, ?, ?)". The condition
  // is added to the scope's own: a videos scope with a list that lacks videos matches nothing. In
  // a collection the join already picks the rows, so even a single type is only a filter.
  if (options.mediaTypes.size() == 1 && !inCollection) {
    sql += " AND a.media_type = ?";
  } else if (!options.mediaTypes.empty()) {
    sql += " AND +a.media_type IN (?";
    for (std::size_t i = 1; i < options.mediaTypes.size(); ++i) sql += ", ?";
    sql += ")";
  }
  sql += " ORDER BY ";
  std::vector<SortDescriptor> sort = withoutRepeatedKeys(options.sortDescriptors);
  // Without a wish the newest creation date comes first. SQLite sorts NULL below all values, so
  // assets without a date come last.
  if (sort.empty()) sort.push_back({AssetSortKey::creationDate, false});
  for (const auto& descriptor : sort) {
    sql += columnOf(descriptor.key);
    sql += descriptor.ascending ? " ASC, " : " DESC, ";
  }
  // The number is unique, so it fixes the order of rows that are equal in the other keys, and a
  // limit cuts at the same place each time. The sort list is never empty here, so the comma before
  // it is always right.
  sql += "a.seq DESC LIMIT ?";
  return sql;
}

void bindFetch(Use& use, const AssetScope& scope, const PhotoFetchOptions& options) {
  // Must follow the order of the placeholders in fetchSql(): collection, media types, limit.
  if (scope.kind == AssetScope::Kind::collection) use.bind(scope.collectionSequence);
  for (auto type : options.mediaTypes) use.bind(static_cast<std::int64_t>(type));
  // SQLite reads a negative LIMIT as no limit, so the SQL text, and with it the cached statement,
  // is the same with and without one.
  use.bind(options.fetchLimit > 0 ? options.fetchLimit : std::int64_t{-1});
}

}  // namespace

Result<std::unique_ptr<PhotoCatalog>> PhotoCatalog::open(const std::string& path) {
  sqlite3* database = nullptr;
  // SQLITE_OPEN_NOMUTEX turns off SQLite's own locking of the connection; mutex_ takes its place,
  // so each use after opening has to hold it.
  int status = sqlite3_open_v2(path.c_str(), &database,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (status != SQLITE_OK) {
    // SQLite usually gives a handle even when opening fails. The error is read from it first, then
    // it is closed.
    PlatformError error = databaseError(database, "the catalogue cannot be opened");
    sqlite3_close_v2(database);
    return fail(std::move(error));
  }
  sqlite3_extended_result_codes(database, 1);
  // Waits up to ten seconds for a lock held by another connection before a call fails as busy.
  sqlite3_busy_timeout(database, 10000);
  // From here the object owns the connection, so a failure in one of the steps below also closes
  // it.
  std::unique_ptr<PhotoCatalog> catalog(new PhotoCatalog(database));
  // With a write-ahead log, readers on other connections do not block a writer, nor the writer
  // them.
  GW_TRY(catalog->execute("PRAGMA journal_mode = WAL"));
  // In this journal mode NORMAL keeps the database consistent after a power cut, though the latest
  // commits may be lost.
  GW_TRY(catalog->execute("PRAGMA synchronous = NORMAL"));
  // This setting belongs to the connection, not to the database file, and has no effect inside a
  // transaction, so it is made here on each opening, before migrate() begins one.
  GW_TRY(catalog->execute("PRAGMA foreign_keys = ON"));
  GW_TRY(catalog->migrate());
  return catalog;
}

PhotoCatalog::PhotoCatalog(sqlite3* database) : database_(database) {}

PhotoCatalog::~PhotoCatalog() {
  // Statements go before the connection: sqlite3_close_v2() would otherwise keep it alive until
  // the last of them is finalized.
  for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
  for (auto& [sql, statement] : fetchStatements_) sqlite3_finalize(statement);
  sqlite3_close_v2(database_);
}

// Runs SQL without values or rows, including scripts of several statements such as the schema
// steps. It takes no lock, so the caller holds mutex_, except in open(), where nobody else has the
// catalogue yet.
Status<> PhotoCatalog::execute(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(database_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    // SQLite allocated the message, so it is copied before it is freed.
    std::string text = message ? message : "unknown error";
    sqlite3_free(message);
    return fail(PlatformError{databaseDomain, sqlite3_extended_errcode(database_), "the catalogue failed: " + text});
  }
  return ok();
}

Status<> PhotoCatalog::migrate() {
  std::lock_guard lock(mutex_);
  // IMMEDIATE takes the write lock before the version is read. Of two processes that open a new
  // catalogue together, the second waits and then sees the finished schema instead of creating the
  // tables again.
  GW_TRY(execute("BEGIN IMMEDIATE"));
  auto version = [&]() -> int {
    Use use(statement("PRAGMA user_version"));
    return use.s && sqlite3_step(use.s) == SQLITE_ROW ? sqlite3_column_int(use.s, 0) : -1;
  }();
  Status<> result = ok();
  if (version < 0 || version > schemaVersion) {
    result = fail(PlatformError{databaseDomain, SQLITE_ERROR,
                                "the catalogue has schema version " + std::to_string(version) +
                                    ", newer than this program knows (" + std::to_string(schemaVersion) + ")"});
  } else {
    // A new database has version 0 and runs each step in turn; one at version 2 runs only the
    // last. The steps share one transaction with the version number, so after a failure the
    // catalogue is still at its old version.
    if (version < 1) result = execute(schemaVersion1);
    if (result && version < 2) result = execute(schemaVersion2);
    if (result && version < 3) result = execute(schemaVersion3);
    // Later versions add their steps here.
    if (result && version < schemaVersion) result = execute(("PRAGMA user_version = " + std::to_string(schemaVersion)).c_str());
  }
  if (!result) {
    (void)execute("ROLLBACK");
    return result;
  }
  return execute("COMMIT");
}

// Caches by SQL text and drops nothing until the catalogue closes, so it suits texts from a small
// fixed set. Listings, whose text varies with the options, use fetchStatement(). A failed prepare
// gives null and is not remembered, so the next call tries again.
sqlite3_stmt* PhotoCatalog::statement(const std::string& sql) {
  auto found = statements_.find(sql);
  if (found != statements_.end()) return found->second;
  sqlite3_stmt* prepared = nullptr;
  if (sqlite3_prepare_v3(database_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &prepared, nullptr) != SQLITE_OK)
    return nullptr;
  statements_.emplace(sql, prepared);
  return prepared;
}

sqlite3_stmt* PhotoCatalog::fetchStatement(const std::string& sql) {
  for (auto it = fetchStatements_.begin(); it != fetchStatements_.end(); ++it)
    if (it->first == sql) {
      // The list runs from the latest used to the longest unused. Splicing moves the entry without
      // copying it, and the iterator stays valid for the return.
      fetchStatements_.splice(fetchStatements_.begin(), fetchStatements_, it);
      return it->second;
    }
  sqlite3_stmt* prepared = nullptr;
  if (sqlite3_prepare_v3(database_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &prepared, nullptr) != SQLITE_OK)
    return nullptr;
  // Room is made only after the new statement is prepared, so a failure costs no cached one. The
  // statement dropped here is finalized, so a pointer from this cache must not be kept beyond the
  // mutex_ lock it was obtained under.
  if (fetchStatements_.size() >= fetchStatementCapacity) {
    sqlite3_finalize(fetchStatements_.back().second);
    fetchStatements_.pop_back();
  }
  fetchStatements_.emplace_front(sql, prepared);
  return prepared;
}

// The body's answer decides: success commits, failure rolls everything back. mutex_ is held
// throughout, so the body has to read through its Writer and not through the catalogue's public
// methods, which lock it themselves.
Status<> PhotoCatalog::write(const std::function<Status<>(Writer&)>& body) {
  std::lock_guard lock(mutex_);
  GW_TRY(injectedFaultPoint("the change cannot begin"));
  GW_TRY(execute("BEGIN IMMEDIATE"));
  Writer writer(*this, true);
  auto result = body(writer);
  // Fails after the body's work but before COMMIT, so the rollback of a complete change can be
  // exercised.
  if (result) result = injectedFaultPoint("the change cannot be committed");
  if (result) result = execute("COMMIT");
  // Also runs when COMMIT itself fails, since the transaction can still be open then. Its own
  // result is dropped so that the first error is the one reported.
  if (!result) (void)execute("ROLLBACK");
  return result;
}

std::optional<int> PhotoCatalog::authorization(int accessLevel) {
  std::lock_guard lock(mutex_);
  Use use(statement("SELECT status FROM authorization WHERE access_level = ?"));
  // A level that was never stored and a failed read both give nothing.
  if (!use.s) return std::nullopt;
  use.bind(accessLevel);
  if (sqlite3_step(use.s) != SQLITE_ROW) return std::nullopt;
  return sqlite3_column_int(use.s, 0);
}

std::vector<CatalogAsset> PhotoCatalog::fetchAssets(const AssetScope& scope, const PhotoFetchOptions& options) {
  // The text is built before locking, as it needs nothing from the connection.
  std::string sql = fetchSql(scope, options);
  std::lock_guard lock(mutex_);
  std::vector<CatalogAsset> rows;
  Use use(fetchStatement(sql));
  // A statement that cannot be prepared gives an empty list, the same as no match.
  if (!use.s) return rows;
  bindFetch(use, scope, options);
  while (sqlite3_step(use.s) == SQLITE_ROW) rows.push_back(readAsset(use.s));
  return rows;
}

std::size_t PhotoCatalog::preparedStatementCount() {
  std::lock_guard lock(mutex_);
  return statements_.size() + fetchStatements_.size();
}

std::vector<std::string> PhotoCatalog::fetchQueryPlan(const AssetScope& scope, const PhotoFetchOptions& options) {
  // Explains the very text that fetchAssets() runs, so the plan shows which index a real listing
  // takes.
  std::string sql = "EXPLAIN QUERY PLAN " + fetchSql(scope, options);
  std::lock_guard lock(mutex_);
  std::vector<std::string> details;
  sqlite3_stmt* prepared = nullptr;
  // Prepared outside the caches, so asking for a plan neither pushes out a listing's statement nor
  // changes preparedStatementCount().
  if (sqlite3_prepare_v2(database_, sql.c_str(), -1, &prepared, nullptr) != SQLITE_OK) return details;
  Use use(prepared);
  bindFetch(use, scope, options);
  while (sqlite3_step(prepared) == SQLITE_ROW) details.push_back(text(prepared, 3));
  // Taken away from the Use first, because its destructor would otherwise reset a statement that
  // is already finalized.
  use.s = nullptr;
  sqlite3_finalize(prepared);
  return details;
}

std::optional<CatalogAsset> PhotoCatalog::asset(const std::string& localIdentifier) {
  std::lock_guard lock(mutex_);
  Use use(statement(std::string("SELECT ") + assetColumns + " FROM assets a WHERE a.identifier = ?"));
  if (!use.s) return std::nullopt;
  use.bind(localIdentifier);
  if (sqlite3_step(use.s) != SQLITE_ROW) return std::nullopt;
  // The row is copied into the result before the Use resets the statement, which ends the life of
  // SQLite's column pointers.
  return readAsset(use.s);
}

std::vector<CatalogRendition> PhotoCatalog::renditions(const std::string& localIdentifier) {
  std::lock_guard lock(mutex_);
  std::vector<CatalogRendition> rows;
  // Smallest width first. An unknown identifier gives an empty list.
  Use use(statement("SELECT r.width, r.height, r.file_name FROM renditions r JOIN assets a ON a.seq = r.asset_seq "
                    "WHERE a.identifier = ? ORDER BY r.width ASC"));
  if (!use.s) return rows;
  use.bind(localIdentifier);
  while (sqlite3_step(use.s) == SQLITE_ROW)
    rows.push_back({sqlite3_column_int64(use.s, 0), sqlite3_column_int64(use.s, 1), text(use.s, 2)});
  return rows;
}

std::vector<CatalogCollection> PhotoCatalog::collections(const std::vector<CollectionKind>& kinds,
                                                        bool topLevelOnly) {
  std::string sql = std::string("SELECT ") + collectionColumns + " FROM collections c WHERE c.kind IN (";
  // One placeholder per kind, so the text depends only on the number of kinds and on topLevelOnly,
  // and the cache stays small.
  for (std::size_t i = 0; i < kinds.size(); ++i) sql += i ? ", ?" : "?";
  sql += ")";
  if (topLevelOnly) sql += " AND c.parent_seq IS NULL";
  sql += " ORDER BY c.seq ASC";
  std::lock_guard lock(mutex_);
  std::vector<CatalogCollection> rows;
  // With no kinds there is nothing to find, so no statement is prepared.
  if (kinds.empty()) return rows;
  Use use(statement(sql));
  if (!use.s) return rows;
  for (auto kind : kinds) use.bind(std::int64_t{kindCode(kind)});
  while (sqlite3_step(use.s) == SQLITE_ROW) rows.push_back(readCollection(use.s));
  return rows;
}

std::optional<CatalogCollection> PhotoCatalog::collection(const std::string& localIdentifier) {
  std::lock_guard lock(mutex_);
  // Borrows the Writer's query without a transaction; the false flag turns its fault points off.
  // Callers here cannot tell a failed read from a missing collection, whereas a body in write()
  // can.
  Writer reader(*this, false);
  auto found = reader.collection(localIdentifier);
  return found ? std::move(found.value()) : std::nullopt;
}

std::vector<std::string> PhotoCatalog::allOriginalFileNames() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  Use use(statement("SELECT file_name FROM assets"));
  while (use.s && sqlite3_step(use.s) == SQLITE_ROW) names.push_back(text(use.s, 0));
  return names;
}

std::vector<std::string> PhotoCatalog::allRenditionFileNames() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  Use use(statement("SELECT file_name FROM renditions"));
  while (use.s && sqlite3_step(use.s) == SQLITE_ROW) names.push_back(text(use.s, 0));
  return names;
}

std::string PhotoCatalog::integrityCheck() {
  std::lock_guard lock(mutex_);
  Use use(statement("PRAGMA integrity_check"));
  if (!use.s || sqlite3_step(use.s) != SQLITE_ROW) return "cannot run";
  // SQLite answers with the single row "ok" when it finds no damage; otherwise this is the first
  // problem it lists.
  return text(use.s, 0);
}

// ---- Writer (inside write()'s transaction, under the mutex) ---------------

Status<> PhotoCatalog::Writer::faultPoint(const char* what) const {
  // Outside a transaction the pass is not even counted, so plain reads do not shift the numbers of
  // the operations in a change.
  return inTransaction_ ? injectedFaultPoint(what) : ok();
}

namespace {
Status<> stepDone(sqlite3* database, Use& use, const char* what) {
  // For statements that return no rows. With a null statement the callers skip binding, so the
  // connection's latest error is still the one from preparing it.
  if (!use.s) return fail(databaseError(database, what));
  int status = sqlite3_step(use.s);
  if (status != SQLITE_DONE) return fail(databaseError(database, what));
  return ok();
}
}  // namespace

Status<> PhotoCatalog::Writer::setAuthorization(int accessLevel, int status) {
  // The access level is the primary key, so storing it again replaces the status instead of
  // failing.
  Use use(catalog_.statement("INSERT INTO authorization (access_level, status) VALUES (?, ?) "
                             "ON CONFLICT (access_level) DO UPDATE SET status = excluded.status"));
  if (use.s) use.bind(accessLevel).bind(status);
  GW_TRY(faultPoint("the authorization cannot be stored"));
  return stepDone(catalog_.database_, use, "the authorization cannot be stored");
}

Status<> PhotoCatalog::Writer::insertAsset(const CatalogAsset& row) {
  // The values below follow the column list exactly, seventeen in all. seq is left out because
  // SQLite assigns it. An identifier or file name that is already present breaks a UNIQUE rule,
  // and the insert fails.
  Use use(catalog_.statement(
      "INSERT INTO assets (identifier, media_type, creation_date, modification_date, pixel_width, pixel_height, "
      "duration, latitude, longitude, altitude, course, speed, favorite, uniform_type, original_filename, file_name, "
      "orientation) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
  if (use.s) {
    const Asset& a = row.asset;
    use.bind(a.localIdentifier).bind(static_cast<std::int64_t>(a.mediaType));
    if (a.creationDate) use.bind(microsecondsOf(*a.creationDate)); else use.bindNull();
    if (a.modificationDate) use.bind(microsecondsOf(*a.modificationDate)); else use.bindNull();
    use.bind(a.pixelWidth).bind(a.pixelHeight).bindDouble(a.duration);
    if (a.location) {
      use.bindDouble(a.location->coordinate.latitude).bindDouble(a.location->coordinate.longitude);
      use.bindDouble(a.location->altitude).bindDouble(a.location->course).bindDouble(a.location->speed);
    } else {
      // Five NULLs keep the place of the five location values, so the favorite flag still lands on
      // its own placeholder.
      use.bindNull().bindNull().bindNull().bindNull().bindNull();
    }
    use.bind(std::int64_t{a.favorite}).bind(a.uniformTypeIdentifier).bind(a.originalFilename).bind(row.fileName);
    use.bind(std::int64_t{row.orientation});
  }
  GW_TRY(faultPoint("the asset cannot be stored"));
  return stepDone(catalog_.database_, use, "the asset cannot be stored");
}

Status<> PhotoCatalog::Writer::insertRendition(const std::string& assetIdentifier, const CatalogRendition& rendition) {
  // The asset's number is looked up in the same statement. For an unknown identifier the SELECT
  // gives no row, nothing is inserted and SQLite still reports success.
  Use use(catalog_.statement("INSERT INTO renditions (asset_seq, width, height, file_name) "
                             "SELECT seq, ?, ?, ? FROM assets WHERE identifier = ?"));
  if (use.s) use.bind(rendition.width).bind(rendition.height).bind(rendition.fileName).bind(assetIdentifier);
  GW_TRY(faultPoint("the rendition cannot be stored"));
  GW_TRY(stepDone(catalog_.database_, use, "the rendition cannot be stored"));
  // Turns that silent case into an error. It has to be read before another statement changes the
  // count.
  if (sqlite3_changes(catalog_.database_) != 1)
    return fail(PlatformError{databaseDomain, SQLITE_CONSTRAINT, "the rendition's asset is not in the catalogue"});
  return ok();
}

Status<> PhotoCatalog::Writer::insertCollection(const Collection& collection) {
  // The parent is given by identifier and stored by number. Without one, the comparison with NULL
  // matches nothing and the subquery gives NULL, which places the collection at the top level.
  Use use(catalog_.statement("INSERT INTO collections (identifier, kind, title, parent_seq) "
                             "VALUES (?, ?, ?, (SELECT seq FROM collections WHERE identifier = ?))"));
  if (use.s) {
    use.bind(collection.localIdentifier).bind(std::int64_t{kindCode(collection.kind)});
    use.bindOptional(collection.localizedTitle).bindOptional(collection.parentIdentifier);
  }
  GW_TRY(faultPoint("the collection cannot be stored"));
  return stepDone(catalog_.database_, use, "the collection cannot be stored");
}

Status<> PhotoCatalog::Writer::addToCollection(const std::string& collectionIdentifier,
                                               const std::string& assetIdentifier) {
  // Adding an asset that is already in the album changes nothing and succeeds. An unknown album or
  // asset also inserts nothing without an error; collection() and assetExists() can tell those
  // cases apart beforehand.
  Use use(catalog_.statement("INSERT OR IGNORE INTO collection_assets (collection_seq, asset_seq) "
                             "SELECT c.seq, a.seq FROM collections c, assets a "
                             "WHERE c.identifier = ? AND a.identifier = ?"));
  if (use.s) use.bind(collectionIdentifier).bind(assetIdentifier);
  GW_TRY(faultPoint("the asset cannot be added to the album"));
  return stepDone(catalog_.database_, use, "the asset cannot be added to the album");
}

Status<> PhotoCatalog::Writer::removeAsset(const std::string& localIdentifier) {
  // The cascades remove the asset's renditions and album entries from the catalogue with it. An
  // identifier that is not there is no error.
  Use use(catalog_.statement("DELETE FROM assets WHERE identifier = ?"));
  if (use.s) use.bind(localIdentifier);
  GW_TRY(faultPoint("the asset cannot be removed"));
  return stepDone(catalog_.database_, use, "the asset cannot be removed");
}

Status<> PhotoCatalog::Writer::removeRendition(const std::string& fileName) {
  Use use(catalog_.statement("DELETE FROM renditions WHERE file_name = ?"));
  if (use.s) use.bind(fileName);
  GW_TRY(faultPoint("the rendition cannot be removed"));
  return stepDone(catalog_.database_, use, "the rendition cannot be removed");
}

Result<bool> PhotoCatalog::Writer::setFavorite(const std::string& localIdentifier, bool favorite) {
  // The modification date moves on each call, even when the flag already had the wanted value.
  Use use(catalog_.statement("UPDATE assets SET favorite = ?, modification_date = ? WHERE identifier = ?"));
  if (use.s) {
    use.bind(std::int64_t{favorite}).bind(microsecondsOf(std::chrono::system_clock::now())).bind(localIdentifier);
  }
  GW_TRY(faultPoint("the favourite cannot be stored"));
  GW_TRY(stepDone(catalog_.database_, use, "the favourite cannot be stored"));
  // False means that no asset has this identifier. SQLite counts a matched row even if its values
  // stay the same.
  return sqlite3_changes(catalog_.database_) == 1;
}

Result<std::optional<CatalogCollection>> PhotoCatalog::Writer::collection(const std::string& localIdentifier) {
  constexpr const char* what = "the collection cannot be read";
  Use use(catalog_.statement(std::string("SELECT ") + collectionColumns + " FROM collections c WHERE c.identifier = ?"));
  if (!use.s) return fail(databaseError(catalog_.database_, what));
  use.bind(localIdentifier);
  GW_TRY(faultPoint(what));
  int status = sqlite3_step(use.s);
  // Three outcomes stay apart: a row is the collection, no row is an empty optional, and anything
  // else is an error. A change can thus treat a missing collection differently from a failed read.
  if (status == SQLITE_ROW) return std::optional<CatalogCollection>(readCollection(use.s));
  if (status != SQLITE_DONE) return fail(databaseError(catalog_.database_, what));
  return std::optional<CatalogCollection>();
}

Result<bool> PhotoCatalog::Writer::assetExists(const std::string& localIdentifier) {
  constexpr const char* what = "the asset cannot be read";
  // Selects a constant because only the presence of a row matters.
  Use use(catalog_.statement("SELECT 1 FROM assets WHERE identifier = ?"));
  if (!use.s) return fail(databaseError(catalog_.database_, what));
  use.bind(localIdentifier);
  GW_TRY(faultPoint(what));
  int status = sqlite3_step(use.s);
  if (status == SQLITE_ROW) return true;
  if (status != SQLITE_DONE) return fail(databaseError(catalog_.database_, what));
  return false;
}

}  // namespace platform
