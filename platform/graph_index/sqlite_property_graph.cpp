/*
 * Keeps the property graph in three SQLite tables, tied together by chunk ids and entity names
 * without foreign keys. Each public method holds the mutex for its whole run, because they share
 * one connection and a transaction belongs to the connection. Writes and deletes run between BEGIN
 * and COMMIT and roll back on any exception; chunks and triplets read the tables back.
 */
#include "platform/graph_index/sqlite_property_graph.hpp"

#include "base/errors.hpp"
#include "base/stored_json.hpp"

namespace sorvane::platform::graph_index {

namespace {

// Owns one prepared statement and finalizes it on leaving scope. The text calls chain, with
// parameter indexes from 1 and column indexes from 0.
struct Statement {
  sqlite3* db;
  sqlite3_stmt* handle = nullptr;
  Statement(sqlite3* database, const char* sql) : db(database) {
    if (sqlite3_prepare_v2(db, sql, -1, &handle, nullptr) != SQLITE_OK)
      throw Error(std::string("SQLite: ") + sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(handle); }
  Statement& text(int index, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary string may be passed.
    sqlite3_bind_text(handle, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // Suits only statements that return no rows, since a row would count as an error. The reset lets
  // the statement be bound and run again, as upsert does for every triplet.
  void run() {
    if (sqlite3_step(handle) != SQLITE_DONE) throw Error(std::string("SQLite: ") + sqlite3_errmsg(db));
    sqlite3_reset(handle);
  }
  std::string column(int index) {
    // The text is fetched before its byte count, as SQLite advises, because fetching may convert
    // the value. NULL reads as an empty string, and the explicit length keeps embedded zero bytes.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(handle, index));
    return data ? std::string(data, sqlite3_column_bytes(handle, index)) : std::string();
  }
};

}  // namespace

SqlitePropertyGraph::SqlitePropertyGraph(const std::string& path) {
  if (sqlite3_open(path.empty() ? ":memory:" : path.c_str(), &db_) != SQLITE_OK) {
    // SQLite usually hands back a connection even when opening fails. The message is copied out
    // before closing, and the close is needed here because the destructor does not run after a
    // throwing constructor.
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw Error("SQLite: " + message);
  }
  // Waits up to 5000 ms for a lock held by another connection before failing as busy.
  sqlite3_busy_timeout(db_, 5000);
  exec("CREATE TABLE IF NOT EXISTS chunks (id TEXT PRIMARY KEY, text TEXT NOT NULL, metadata TEXT NOT NULL, "
       "embedding TEXT, document_id TEXT)");
  exec("CREATE TABLE IF NOT EXISTS entities (name TEXT PRIMARY KEY, label TEXT NOT NULL)");
  exec("CREATE TABLE IF NOT EXISTS relations (chunk_id TEXT NOT NULL, source TEXT NOT NULL, label TEXT NOT NULL, "
       "target TEXT NOT NULL)");
}

SqlitePropertyGraph::~SqlitePropertyGraph() { sqlite3_close(db_); }

void SqlitePropertyGraph::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string text = message ? message : "unknown error";
    sqlite3_free(message);
    throw Error("SQLite: " + text);
  }
}

void SqlitePropertyGraph::upsert(const ChunkNode& chunk, const std::vector<Triplet>& triplets) {
  std::lock_guard lock(mutex_);
  exec("BEGIN");
  try {
    Statement(db_, "INSERT OR REPLACE INTO chunks VALUES (?, ?, ?, ?, ?)")
        .text(1, chunk.id)
        .text(2, chunk.text)
        .text(3, base::stored_json_text(chunk.metadata, "a chunk's metadata"))
        .text(4, Json(chunk.embedding).dump())
        .text(5, chunk.document_id)
        .run();
    // An entity is stored once per name. A new non-empty label replaces the old one, while an
    // empty one leaves it: "Person" followed by "" stays "Person".
    Statement entity(db_,
                     "INSERT INTO entities VALUES (?, ?) ON CONFLICT(name) DO UPDATE SET label = "
                     "CASE WHEN excluded.label = '' THEN label ELSE excluded.label END");
    Statement relation(db_, "INSERT INTO relations VALUES (?, ?, ?, ?)");
    for (const auto& triplet : triplets) {
      entity.text(1, triplet.subject.name).text(2, triplet.subject.label).run();
      entity.text(1, triplet.object.name).text(2, triplet.object.label).run();
      relation.text(1, chunk.id).text(2, triplet.subject.name).text(3, triplet.relation).text(4, triplet.object.name).run();
    }
    exec("COMMIT");
  } catch (...) {
    // Called directly instead of through exec, which would throw on failure and hide the error
    // being passed on.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

std::size_t SqlitePropertyGraph::delete_by_document_id(const std::string& document_id) {
  std::lock_guard lock(mutex_);
  exec("BEGIN");
  try {
    // The metadata is consulted only when the column is NULL or empty: a chunk with column "a" and
    // metadata "b" belongs to "a" alone. Each ?1 is the same parameter, so one bind fills them
    // all.
    constexpr const char* kOfDocument =
        "(document_id = ?1 OR ((document_id IS NULL OR document_id = '') AND "
        "json_extract(metadata, '$.document_id') = ?1))";
    // Relations go first, because the subquery finds them through chunk rows that the next
    // statement removes.
    Statement relations(db_, (std::string("DELETE FROM relations WHERE chunk_id IN (SELECT id FROM chunks WHERE ") +
                              kOfDocument + ")").c_str());
    relations.text(1, document_id).run();
    Statement chunks(db_, (std::string("DELETE FROM chunks WHERE ") + kOfDocument).c_str());
    chunks.text(1, document_id).run();
    // sqlite3_changes reports the latest completed statement, so it must be read before the entity
    // cleanup changes it.
    const auto removed = static_cast<std::size_t>(sqlite3_changes(db_));
    // The cleanup covers the whole store. Both relation columns are NOT NULL, which matters
    // because a single NULL in the list would make NOT IN match nothing.
    exec("DELETE FROM entities WHERE name NOT IN (SELECT source FROM relations UNION SELECT target FROM relations)");
    exec("COMMIT");
    return removed;
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

std::vector<ChunkNode> SqlitePropertyGraph::chunks() {
  std::lock_guard lock(mutex_);
  // Replacing a chunk gives it a new rowid, so it then comes last in this order.
  Statement select(db_, "SELECT id, text, metadata, embedding, document_id FROM chunks ORDER BY rowid");
  std::vector<ChunkNode> out;
  while (sqlite3_step(select.handle) == SQLITE_ROW) {
    ChunkNode node{select.column(0), select.column(1), base::stored_json_value(select.column(2)), {}, select.column(4)};
    // With exceptions off, unreadable text gives a discarded value, which is no array, and the
    // embedding stays empty.
    const Json embedding = Json::parse(select.column(3), nullptr, false);
    if (embedding.is_array()) node.embedding = embedding.get<std::vector<double>>();
    out.push_back(std::move(node));
  }
  return out;
}

std::vector<Triplet> SqlitePropertyGraph::triplets() {
  std::lock_guard lock(mutex_);
  // Labels come from the entities table, so a triplet shows the type its entities have now, which
  // a later upsert may have changed.
  Statement select(db_,
                   "SELECT r.source, s.label, r.label, r.target, t.label FROM relations r "
                   "JOIN entities s ON s.name = r.source JOIN entities t ON t.name = r.target ORDER BY r.rowid");
  std::vector<Triplet> out;
  while (sqlite3_step(select.handle) == SQLITE_ROW)
    out.push_back({{select.column(0), select.column(1)}, select.column(2), {select.column(3), select.column(4)}});
  return out;
}

}  // namespace sorvane::platform::graph_index
