/*
 * Keeps chunks, their metadata and their embeddings in SQLite, on one connection that the public
 * calls share under a mutex. Writes go through a transaction and register the collection on the
 * way; reading, updating or removing before any write has done so raises ValueError. Filters are
 * not translated to SQL: `matching` loads the whole collection and tests each record in memory,
 * and retrieval, counting, removal and updates build on its result. After `close`, calls that need
 * the database are refused.
 */
#include "platform/datastore/chroma_data_store.hpp"

#include <algorithm>
#include <filesystem>

#include "base/stored_json.hpp"

namespace sorvane::platform::datastore {

namespace {

// A failure of SQLite itself, naming the store's database file, so that a writer kept out by
// another process's lock can tell which store it waited for.
class SqliteFailure : public Error {
 public:
  SqliteFailure(sqlite3* db, const std::string& message) : Error("SQLite: " + message + where(db)) {}
  // Copies SQLite's message at once, because later calls on the connection, such as a ROLLBACK,
  // replace it.
  explicit SqliteFailure(sqlite3* db) : SqliteFailure(db, sqlite3_errmsg(db)) {}

 private:
  static std::string where(sqlite3* db) {
    // An in-memory database has no file name, and the constructor passes null after closing a
    // failed connection; both leave the suffix out.
    const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
    return file && *file ? std::string(" (vector store ") + file + ")" : std::string();
  }
};

// Owns a prepared statement for one scope. If preparing fails, SQLite leaves the handle null, so
// the throwing constructor has nothing to finalize. Parameters count from 1, columns from 0.
struct Statement {
  sqlite3_stmt* handle = nullptr;
  Statement(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &handle, nullptr) != SQLITE_OK)
      throw SqliteFailure(db);
  }
  ~Statement() { sqlite3_finalize(handle); }
  void text(int index, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the value during the call, so temporaries such as freshly
    // written JSON text can be bound.
    sqlite3_bind_text(handle, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  }
  void blob(int index, const void* data, size_t size) {
    sqlite3_bind_blob(handle, index, data, static_cast<int>(size), SQLITE_TRANSIENT);
  }
  std::string column_text(int index) {
    // The text is fetched before its byte count, so the count belongs to the text form. NULL
    // becomes an empty string, and the explicit length keeps embedded zero bytes.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(handle, index));
    return data ? std::string(data, sqlite3_column_bytes(handle, index)) : std::string();
  }
};

// Moves the strings and metadata out, leaving `fields` hollow. `id` and `content` must be strings,
// as `matching` makes them.
ChunkRecord record_of(Json&& fields) {
  return ChunkRecord{std::move(fields["id"].get_ref<std::string&>()),
                     std::move(fields["content"].get_ref<std::string&>()), std::move(fields["metadata"])};
}

// Follows a dotted path through nested objects: "metadata.page" looks up "metadata", then "page"
// inside it. Returns nullptr as soon as a part is missing or its parent is no object; the pointer
// otherwise refers into `record`.
const Json* field_of(const Json& record, const std::string& path) {
  const Json* current = &record;
  size_t start = 0;
  while (true) {
    const size_t dot = path.find('.', start);
    const std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!current->is_object() || !current->contains(part)) return nullptr;
    current = &(*current)[part];
    if (dot == std::string::npos) return current;
    start = dot + 1;
  }
}

}  // namespace

ChromaDataStore::ChromaDataStore(ChromaSettings settings, std::shared_ptr<const inference::EmInvoker> embedder)
    : settings_(std::move(settings)), embedder_(std::move(embedder)) {
  if (settings_.collection_name.empty()) throw ValueError("collection_name is required");
  // Without a directory the records live in memory and vanish with the connection.
  std::string path = ":memory:";
  if (!settings_.persist_directory.empty()) {
    std::filesystem::create_directories(settings_.persist_directory);
    path = (std::filesystem::path(settings_.persist_directory) / "chroma.sqlite3").string();
  }
  if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
    // SQLite usually hands out a connection even when opening fails; its message must be copied
    // before the close that it still needs.
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw SqliteFailure(nullptr, message + " (vector store " + path + ")");
  }
  // A writer of another process is waited for this long, then the call fails naming the store.
  sqlite3_busy_timeout(db_, 5000);
  // The destructor does not run for a constructor that throws, so the connection is closed here.
  try {
    exec("CREATE TABLE IF NOT EXISTS collections (name TEXT PRIMARY KEY)");
    exec("CREATE TABLE IF NOT EXISTS records (collection TEXT NOT NULL, id TEXT NOT NULL, document TEXT NOT NULL, "
         "metadata TEXT NOT NULL, embedding BLOB, PRIMARY KEY (collection, id))");
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

ChromaDataStore::~ChromaDataStore() { sqlite3_close(db_); }

void ChromaDataStore::close() {
  std::lock_guard lock(mutex_);
  // Every statement is finalized by the call that prepared it, so the connection closes now.
  sqlite3_close(db_);
  // Null makes `require_open` refuse later calls, and turns a second close or the destructor's
  // into a no-op.
  db_ = nullptr;
}

void ChromaDataStore::require_open() const {
  if (!db_) throw ValueError("ChromaDataStore is closed");
}

void ChromaDataStore::exec(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // The message is allocated by SQLite, so it is copied, then freed, before throwing.
    const std::string text = message ? message : "unknown error";
    sqlite3_free(message);
    throw SqliteFailure(db_, text);
  }
}

void ChromaDataStore::require_collection() {
  Statement statement(db_, "SELECT 1 FROM collections WHERE name = ?");
  statement.text(1, settings_.collection_name);
  const int step = sqlite3_step(statement.handle);
  // Any other result, such as a lock that outlasted the wait, must not be reported as a missing
  // collection.
  if (step != SQLITE_ROW && step != SQLITE_DONE) throw SqliteFailure(db_);
  if (step != SQLITE_ROW)
    throw ValueError("Collection " + settings_.collection_name + " does not exist.");
}

// Runs `write` as one unit: an exception from any step undoes the earlier ones and is passed on.
// BEGIN stays outside the try, as there is nothing to roll back when it fails.
template <class Write>
void ChromaDataStore::in_transaction(Write&& write) {
  // The write lock is taken at the start, where SQLite waits for it; a transaction that read first
  // could be refused at once by a writer of another process.
  exec("BEGIN IMMEDIATE");
  try {
    write();
    exec("COMMIT");
  } catch (...) {
    // Called directly rather than through `exec`, whose own exception would replace the one being
    // handled.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void ChromaDataStore::create(const std::vector<ChunkRecord>& records) {
  {
    // Refused before the embedding is paid for.
    std::lock_guard lock(mutex_);
    require_open();
  }
  // Nothing is written for an empty list, not even the collection's name, so reads may still find
  // no collection.
  if (records.empty()) return;
  std::vector<std::string> texts;
  for (const auto& record : records) texts.push_back(record.content);
  // The mutex is free during the embedding, so other calls can proceed; `write` takes it again and
  // repeats the open check, since the store may have been closed meanwhile. Without an embedder
  // each record gets an empty vector.
  write(records, embedder_ ? embedder_->embed(texts) : std::vector<inference::Embedding>(records.size()));
}

void ChromaDataStore::create_unembedded(const std::vector<ChunkRecord>& records) {
  if (records.empty()) return;
  write(records, std::vector<inference::Embedding>(records.size()));
}

// `vectors` is matched to `records` by index and must be at least as long. A failure at one
// record, including metadata that cannot be stored, leaves none of the batch behind.
void ChromaDataStore::write(const std::vector<ChunkRecord>& records, const std::vector<inference::Embedding>& vectors) {
  std::lock_guard lock(mutex_);
  require_open();
  in_transaction([&] {
    Statement collection(db_, "INSERT OR IGNORE INTO collections (name) VALUES (?)");
    collection.text(1, settings_.collection_name);
    if (sqlite3_step(collection.handle) != SQLITE_DONE) throw SqliteFailure(db_);
    // An existing id in the collection is replaced, and for a repeated id in one batch the last
    // record wins. The replacement is a new row, so it moves to the end of the rowid order used by
    // `matching`.
    Statement insert(db_, "INSERT OR REPLACE INTO records VALUES (?, ?, ?, ?, ?)");
    for (size_t i = 0; i < records.size(); ++i) {
      // A statement that has been stepped must be reset before SQLite accepts new bindings.
      sqlite3_reset(insert.handle);
      insert.text(1, settings_.collection_name);
      insert.text(2, records[i].id);
      insert.text(3, records[i].content);
      insert.text(4, base::stored_json_text(records[i].metadata, "a chunk's metadata"));
      // Stored as raw 4-byte floats in the machine's byte order: three numbers make 12 bytes. The
      // SELECTs here leave this column out.
      std::vector<float> floats(vectors[i].begin(), vectors[i].end());
      insert.blob(5, floats.data(), floats.size() * sizeof(float));
      if (sqlite3_step(insert.handle) != SQLITE_DONE) throw SqliteFailure(db_);
    }
  });
}

// The caller holds the mutex and has checked that the store is open. Each record is offered to the
// filter as an object with `id`, `content` and `metadata`; no filter keeps them all.
std::vector<Json> ChromaDataStore::matching(const std::optional<Filter>& filter) {
  require_collection();
  Statement select(db_, "SELECT id, document, metadata FROM records WHERE collection = ? ORDER BY rowid");
  select.text(1, settings_.collection_name);
  std::vector<Json> out;
  int step;
  while ((step = sqlite3_step(select.handle)) == SQLITE_ROW) {
    Json fields = Json::object();
    fields["id"] = select.column_text(0);
    fields["content"] = select.column_text(1);
    fields["metadata"] = base::stored_json_value(select.column_text(2));
    if (!filter || filter->matches(fields)) out.push_back(std::move(fields));
  }
  // A read cut short (the database locked past the wait, say) is a failure, not fewer records.
  if (step != SQLITE_DONE) throw SqliteFailure(db_);
  return out;
}

// Without a filter every record goes, but the collection's name stays, so later reads give an
// empty result instead of an error. The answer counts the records that matched.
DeleteAnswer ChromaDataStore::remove(const std::optional<Filter>& filter, bool) {
  std::lock_guard lock(mutex_);
  require_open();
  const auto records = matching(filter);
  in_transaction([&] {
    Statement erase(db_, "DELETE FROM records WHERE collection = ? AND id = ?");
    for (const auto& record : records) {
      sqlite3_reset(erase.handle);
      erase.text(1, settings_.collection_name);
      erase.text(2, record["id"].get_ref<const std::string&>());
      if (sqlite3_step(erase.handle) != SQLITE_DONE) throw SqliteFailure(db_);
    }
  });
  return DeleteAnswer{static_cast<std::int64_t>(records.size()), std::nullopt};
}

void ChromaDataStore::update_metadata(const Json& patch, const std::optional<Filter>& filter) {
  std::lock_guard lock(mutex_);
  require_open();
  auto records = matching(filter);
  in_transaction([&] {
    Statement update(db_, "UPDATE records SET metadata = ? WHERE collection = ? AND id = ?");
    for (auto& record : records) {
      Json& metadata = record["metadata"];
      // Merges top-level keys only: patching {"a": {"x": 1}} with {"a": {"y": 2}} leaves {"a":
      // {"y": 2}}. Keys absent from the patch stay, and a null is stored rather than removing its
      // key.
      for (const auto& [key, value] : patch.items()) metadata[key] = value;
      sqlite3_reset(update.handle);
      update.text(1, base::stored_json_text(metadata, "a chunk's metadata"));
      update.text(2, settings_.collection_name);
      update.text(3, record["id"].get_ref<const std::string&>());
      if (sqlite3_step(update.handle) != SQLITE_DONE) throw SqliteFailure(db_);
    }
  });
}

std::vector<ChunkRecord> ChromaDataStore::retrieve(const std::optional<Filter>& filter, const QueryOptions& options) {
  std::lock_guard lock(mutex_);
  require_open();
  auto records = matching(filter);
  // Positions in the order asked for; each record's sort key is looked up once.
  std::vector<size_t> order(records.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (options.order_by) {
    // These point into `records`, which must stay unmoved until the sort is done; only positions
    // are sorted.
    std::vector<const Json*> keys(records.size());
    for (size_t i = 0; i < records.size(); ++i) keys[i] = field_of(records[i], *options.order_by);
    // Stable, so records with equal keys, or both without the field, keep their rowid order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      const Json* va = keys[a];
      const Json* vb = keys[b];
      if (!va || !vb) return va != nullptr && vb == nullptr;  // records without the field last
      return *va < *vb;
    });
  }
  // Negative offsets and limits count as 0. With 4 records, offset 2 and limit 3, `end` is min(4,
  // 5) = 4 and two records come back.
  const auto offset = static_cast<size_t>(std::max<std::int64_t>(0, options.offset.value_or(0)));
  // Also keeps `end - offset` below from wrapping around.
  if (offset >= order.size()) return {};
  size_t end = order.size();
  if (options.limit) end = std::min(end, offset + static_cast<size_t>(std::max<std::int64_t>(0, *options.limit)));
  std::vector<ChunkRecord> out;
  out.reserve(end - offset);
  // Each position occurs once in `order`, so no record is moved from twice.
  for (size_t i = offset; i < end; ++i) out.push_back(record_of(std::move(records[order[i]])));
  return out;
}

// Unknown ids are simply absent, and the result does not follow the order of `ids`. An id repeated
// within one statement comes back once, but again for each further statement that names it. 1200
// ids take three statements, of 500, 500 and 200.
std::vector<ChunkRecord> ChromaDataStore::retrieve_ids(const std::vector<std::string>& ids) {
  // Well below the number of parameters SQLite binds in one statement.
  constexpr size_t kIdsPerStatement = 500;
  std::lock_guard lock(mutex_);
  require_open();
  require_collection();
  std::vector<ChunkRecord> out;
  for (size_t start = 0; start < ids.size(); start += kIdsPerStatement) {
    const size_t end = std::min(ids.size(), start + kIdsPerStatement);
    std::string sql = "SELECT id, document, metadata FROM records WHERE collection = ? AND id IN (";
    for (size_t i = start; i < end; ++i) sql += i == start ? "?" : ", ?";
    Statement select(db_, sql + ")");
    select.text(1, settings_.collection_name);
    // Parameter 1 is the collection, so ids begin at 2: in the second statement `i` = 500 gives
    // 500 - 500 + 2.
    for (size_t i = start; i < end; ++i) select.text(static_cast<int>(i - start + 2), ids[i]);
    int step;
    while ((step = sqlite3_step(select.handle)) == SQLITE_ROW)
      out.push_back(ChunkRecord{select.column_text(0), select.column_text(1),
                                base::stored_json_value(select.column_text(2))});
    if (step != SQLITE_DONE) throw SqliteFailure(db_);
  }
  return out;
}

std::int64_t ChromaDataStore::count(const std::optional<Filter>& filter) {
  std::lock_guard lock(mutex_);
  require_open();
  // Reads and parses the whole collection, so counting costs about as much as retrieving.
  return static_cast<std::int64_t>(matching(filter).size());
}

}  // namespace sorvane::platform::datastore
