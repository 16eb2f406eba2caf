/*
 * Keeps JSON values under string keys in a bounded memory map over an optional SQLite file, each
 * with an optional expiry in milliseconds. A read tries memory, then the file, and copies a live
 * file hit into memory. A store writes the file before memory, so a failed write leaves the memory
 * tier as it was. One mutex guards both tiers, the closed flag and the SQLite connection; the
 * private helpers that touch them take no lock themselves and rely on the caller holding it.
 */
#include "platform/datastore/hybrid_cache.hpp"

#include <cerrno>
#include <limits>

#include "base/errors.hpp"
#include "base/stored_json.hpp"

namespace sorvane::platform::datastore {

namespace {

// Expired rows are swept from the file on opening and after this many stores.
constexpr std::size_t kPurgeInterval = 256;

// Resets a prepared statement when the step that used it is over, on every path.
class StatementScope {
 public:
  explicit StatementScope(sqlite3_stmt* statement) : statement_(statement) {}
  ~StatementScope() {
    // The prepared statements are reused by later calls. A select that has returned a row keeps
    // its read transaction open until it is reset, and a reset alone leaves the old bindings in
    // place, so both calls are needed.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  StatementScope(const StatementScope&) = delete;
  StatementScope& operator=(const StatementScope&) = delete;

 private:
  sqlite3_stmt* statement_;
};

// The length is passed explicitly, so a key with a zero byte inside is bound whole, and
// SQLITE_TRANSIENT makes SQLite take its own copy.
void bind_key(sqlite3_stmt* statement, const std::string& key) {
  sqlite3_bind_text(statement, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
}

// The limit is inclusive, like the `<=` of the purge statement: an entry with expires_ms 5000 is
// gone once the clock reads 5000. No expiry means it never expires.
bool expired(const std::optional<std::int64_t>& expires_ms, std::int64_t now) {
  return expires_ms && *expires_ms <= now;
}

}  // namespace

void HybridCache::Database::open() {
  const auto parent = std::filesystem::path(path).parent_path();
  // A missing folder is reported as ENOENT here, before SQLite is asked. An empty parent is a bare
  // file name, which lies in the current directory.
  if (!parent.empty() && !std::filesystem::is_directory(parent)) throw OSError(ENOENT, path);
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK)
    fail("open");
  // Other instances and processes may use the same file: wait for their writes, do not fail.
  sqlite3_busy_timeout(db, 10000);
  // Runs after the busy timeout is set, since changing the journal mode and creating the table may
  // have to wait for another connection. IF NOT EXISTS lets an existing file keep its entries.
  if (sqlite3_exec(db,
                   "PRAGMA journal_mode=WAL;"
                   "CREATE TABLE IF NOT EXISTS cache_entries ("
                   "  key TEXT PRIMARY KEY, value TEXT NOT NULL, expires_at INTEGER);"
                   "CREATE INDEX IF NOT EXISTS cache_entries_expiry ON cache_entries(expires_at);",
                   nullptr, nullptr, nullptr) != SQLITE_OK)
    fail("set up the file");
  // Prepared only once the table exists, because SQLite resolves table and column names while
  // preparing.
  const std::pair<sqlite3_stmt**, const char*> statements[] = {
      {&select, "SELECT value, expires_at FROM cache_entries WHERE key = ?1"},
      {&upsert, "INSERT OR REPLACE INTO cache_entries (key, value, expires_at) VALUES (?1, ?2, ?3)"},
      {&remove, "DELETE FROM cache_entries WHERE key = ?1"},
      {&purge, "DELETE FROM cache_entries WHERE expires_at IS NOT NULL AND expires_at <= ?1"},
  };
  for (const auto& [statement, sql] : statements)
    if (sqlite3_prepare_v2(db, sql, -1, statement, nullptr) != SQLITE_OK) fail("prepare a statement");
}

// Also cleans up after an open() that failed part way: finalizing or closing a null pointer does
// nothing. The statements go first, because sqlite3_close_v2 keeps the connection alive while any
// of them remains.
HybridCache::Database::~Database() {
  for (sqlite3_stmt* statement : {select, upsert, remove, purge}) sqlite3_finalize(statement);
  sqlite3_close_v2(db);
}

// SQLite hands back a connection even when opening fails, so its message can be read; the pointer
// stays null only when there was no memory for one.
void HybridCache::Database::fail(const char* operation) const {
  throw Error(std::string("Hybrid cache could not ") + operation + " " + path + ": " +
              (db ? sqlite3_errmsg(db) : "out of memory"));
}

void HybridCache::Database::delete_row(const std::string& key) {
  StatementScope scope(remove);
  bind_key(remove, key);
  if (sqlite3_step(remove) != SQLITE_DONE) fail("delete an entry of");
}

void HybridCache::Database::purge_expired(std::int64_t now) {
  // Reset before the delete runs, so after a failed purge the next one is tried only after another
  // kPurgeInterval stores, not on the very next store.
  stores_since_purge = 0;
  StatementScope scope(purge);
  sqlite3_bind_int64(purge, 1, now);
  if (sqlite3_step(purge) != SQLITE_DONE) fail("purge expired entries of");
}

HybridCache::HybridCache(std::optional<std::filesystem::path> path, std::size_t memory_entries, Clock clock)
    : path_(std::move(path)), capacity_(memory_entries), clock_(std::move(clock)) {
  // Must be set before the purge below, which reads the time through now_ms().
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
  if (!path_ && capacity_ == 0) throw ValueError("A cache without a file needs memory_entries of at least 1");
  if (path_) {
    // Held before opening, so that a failure part way still closes what was opened.
    db_ = std::make_unique<Database>(path_->string());
    db_->open();
    db_->purge_expired(now_ms());
  }
}

HybridCache::~HybridCache() = default;

void HybridCache::close() {
  // Waits for a running retrieve() or store() to finish, so their statements are not finalized
  // under them.
  std::lock_guard lock(mutex_);
  closed_ = true;
  db_.reset();
  memory_.clear();
  recency_.clear();
}

bool HybridCache::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void HybridCache::require_open() const {
  if (closed_) throw ValueError("HybridCache is closed");
}

std::int64_t HybridCache::now_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_().time_since_epoch()).count();
}

std::optional<Json> HybridCache::retrieve(const std::string& key) {
  std::lock_guard lock(mutex_);
  require_open();
  const std::int64_t now = now_ms();
  if (auto found = memory_.find(key); found != memory_.end()) {
    if (!expired(found->second.expires_ms, now)) {
      // Moves the key to the front without copying it, and the iterator kept in the entry stays
      // valid.
      recency_.splice(recency_.begin(), recency_, found->second.recency);
      return found->second.value;
    }
    forget(key);
    if (db_) db_->delete_row(key);
    return std::nullopt;
  }
  if (!db_) return std::nullopt;

  std::string text;
  std::optional<std::int64_t> expires_ms;
  {
    // The block ends the select before delete_row() may write to the same table.
    StatementScope scope(db_->select);
    bind_key(db_->select, key);
    const int step = sqlite3_step(db_->select);
    if (step == SQLITE_DONE) return std::nullopt;
    if (step != SQLITE_ROW) db_->fail("read an entry of");
    // Copied out because the pointer is no longer valid after the reset at the end of this block.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(db_->select, 0));
    text.assign(data ? data : "", static_cast<size_t>(sqlite3_column_bytes(db_->select, 0)));
    // The type is checked because sqlite3_column_int64 reads NULL as 0, which would make an entry
    // without expiry look long expired.
    if (sqlite3_column_type(db_->select, 1) != SQLITE_NULL) expires_ms = sqlite3_column_int64(db_->select, 1);
  }
  if (expired(expires_ms, now)) {
    db_->delete_row(key);
    return std::nullopt;
  }
  Json value;
  try {
    value = base::stored_json_value(text);
  } catch (const ValueError& error) {
    throw ValueError("Hybrid cache entry is not valid JSON: " + std::string(error.what()));
  }
  // The expiry from the file is passed along, so the memory copy ends at the same moment as the
  // row.
  if (capacity_ > 0) remember(key, value, expires_ms);
  return value;
}

void HybridCache::store(const std::string& key, const Json& value, std::optional<std::int64_t> ttl_seconds) {
  const bool removes = ttl_seconds && *ttl_seconds <= 0;
  std::string text;
  // Before taking the lock: it may be long. The file is asked for again under the lock, where
  // close() may have let it go meanwhile.
  if (path_ && !removes) text = base::stored_json_text(value, "a cached value");

  std::lock_guard lock(mutex_);
  require_open();
  if (removes) {
    forget(key);
    if (db_) db_->delete_row(key);
    return;
  }
  const std::int64_t now = now_ms();
  std::optional<std::int64_t> expires_ms;
  if (ttl_seconds) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // Dividing the room that is left avoids overflow in the multiplication. With now at 1,000,000
    // and a ttl of 60 the entry expires at 1,060,000; a ttl too large to represent is capped at
    // kMax.
    expires_ms = *ttl_seconds > (kMax - now) / 1000 ? kMax : now + *ttl_seconds * 1000;
  }
  if (db_) {
    {
      // The inner block resets the upsert, on failure too, before a purge may run.
      StatementScope scope(db_->upsert);
      bind_key(db_->upsert, key);
      sqlite3_bind_text(db_->upsert, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      if (expires_ms) sqlite3_bind_int64(db_->upsert, 3, *expires_ms);
      else sqlite3_bind_null(db_->upsert, 3);
      if (sqlite3_step(db_->upsert) != SQLITE_DONE) db_->fail("write an entry to");
    }
    if (++db_->stores_since_purge >= kPurgeInterval) db_->purge_expired(now);
  }
  if (capacity_ > 0) remember(key, value, expires_ms);
}

// Puts the key at the front of the recency list and evicts from the back. With room for two,
// storing a and b, reading a and then storing c drops b. Callers skip it when the capacity is 0,
// as the new entry would be evicted at once.
void HybridCache::remember(const std::string& key, const Json& value, std::optional<std::int64_t> expires_ms) {
  if (auto found = memory_.find(key); found != memory_.end()) {
    found->second.value = value;
    found->second.expires_ms = expires_ms;
    recency_.splice(recency_.begin(), recency_, found->second.recency);
    return;
  }
  recency_.push_front(key);
  memory_.emplace(key, Entry{value, expires_ms, recency_.begin()});
  while (memory_.size() > capacity_) {
    // The map entry goes first, since the key is still read from the list node that the next line
    // destroys.
    memory_.erase(recency_.back());
    recency_.pop_back();
  }
}

// Keeps the list and the map in step: the list node is erased through the iterator held in the map
// entry, so the entry must go last. An unknown key is ignored.
void HybridCache::forget(const std::string& key) {
  auto found = memory_.find(key);
  if (found == memory_.end()) return;
  recency_.erase(found->second.recency);
  memory_.erase(found);
}

}  // namespace sorvane::platform::datastore
