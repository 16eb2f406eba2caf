/*
 * Keeps texts, and the entities and relations a model finds in them, as rows of four PostgreSQL
 * tables whose keys all begin with the workspace. The engine checks its input, asks the model and
 * then writes in one transaction; the store opens the connection, creates the tables and records
 * which files use which chunks. Both work over one shared connection. ensure_initialized() has to
 * succeed before linking, listing or deleting, which throw until then. No foreign key ties the
 * tables together, so deletions clear the dependent rows themselves.
 */
#include "platform/graph_store/light_rag_store.hpp"

#include <cstdio>
#include <unordered_set>

#include "base/errors.hpp"
#include "base/utf8.hpp"

namespace sorvane::platform::graph_store {

namespace {

// In lightrag_relations the key is a running number, so one chunk may hold the same relation
// twice; lightrag_entities allows a name once per chunk. The extra index serves lookups by chunk
// alone, which the primary key, with file_id in the middle, does not suit.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS lightrag_chunks (
  workspace TEXT NOT NULL, id TEXT NOT NULL, content TEXT NOT NULL,
  PRIMARY KEY (workspace, id));
CREATE TABLE IF NOT EXISTS lightrag_entities (
  workspace TEXT NOT NULL, chunk_id TEXT NOT NULL, name TEXT NOT NULL, type TEXT NOT NULL,
  PRIMARY KEY (workspace, chunk_id, name));
CREATE TABLE IF NOT EXISTS lightrag_relations (
  workspace TEXT NOT NULL, chunk_id TEXT NOT NULL, seq INTEGER NOT NULL,
  source TEXT NOT NULL, relation TEXT NOT NULL, target TEXT NOT NULL,
  PRIMARY KEY (workspace, chunk_id, seq));
CREATE TABLE IF NOT EXISTS lightrag_file_chunks (
  workspace TEXT NOT NULL, file_id TEXT NOT NULL, chunk_id TEXT NOT NULL,
  PRIMARY KEY (workspace, file_id, chunk_id));
CREATE INDEX IF NOT EXISTS lightrag_file_chunks_by_chunk ON lightrag_file_chunks (workspace, chunk_id);
)sql";

// Serialises schema creation across connections: concurrent CREATE ... IF NOT EXISTS can
// still collide in the catalogue.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7314520193)";

// Leaves lightrag_file_chunks alone, so a chunk that is being replaced stays linked to its files.
// Callers run it inside their own transaction, since it takes three statements.
void remove_chunk_rows(PgConnection& db, const std::string& workspace, const std::string& id) {
  for (const char* table : {"lightrag_entities", "lightrag_relations"})
    db.exec(std::string("DELETE FROM ") + table + " WHERE workspace = $1 AND chunk_id = $2", {workspace, id});
  db.exec("DELETE FROM lightrag_chunks WHERE workspace = $1 AND id = $2", {workspace, id});
}

// PostgreSQL text holds strict UTF-8 without NUL. A text of the host holding a lone surrogate
// (kept as its three-byte form) or a NUL would be refused by the server halfway through the
// transaction; it is refused here first, by the argument and the position of the character.
void require_storable(const std::string& text, const std::string& what) {
  const base::Utf8Scan scan = base::scan_utf8(text);
  // Here npos means nothing was found. As the largest size_t it also loses the comparison with a
  // real offset, so the earlier of the bad sequence and the NUL wins.
  size_t at = scan.ok() ? scan.incomplete : scan.error_start;
  const size_t nul = text.find('\0');
  if (nul < at) at = nul;
  if (at == std::string::npos) return;
  size_t position = 0;
  // Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx). For "é"
  // followed by NUL, the NUL is at byte 2 but is reported at position 1, counting from 0.
  for (size_t i = 0; i < at; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) ++position;
  std::string character = "the NUL character";
  if (at != nul) {
    // Reads past the end give 0, so a sequence cut short by the end of the text fails the
    // surrogate test and is reported as a plain byte.
    const auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    char shown[48];
    // Surrogates U+D800 to U+DFFF would encode as ED, A0..BF, 80..BF. The bytes ED A0 80 give
    // 0xd000 | (0x20 << 6) | 0, which is U+D800.
    if (byte(at) == 0xed && byte(at + 1) >= 0xa0 && byte(at + 1) <= 0xbf && (byte(at + 2) & 0xc0) == 0x80)
      std::snprintf(shown, sizeof shown, "a lone surrogate (U+%04X)",
                    0xd000u | ((byte(at + 1) & 0x3fu) << 6) | (byte(at + 2) & 0x3fu));
    else
      std::snprintf(shown, sizeof shown, "the byte 0x%02x, which is not UTF-8", byte(at));
    character = shown;
  }
  throw ValueError(what + " holds " + character + " at position " + std::to_string(position) +
                   ", which PostgreSQL text cannot hold; nothing was stored");
}

// Whether an id could have been stored at all: one that could not is held by no row.
bool storable(const std::string& id) { return base::is_utf8(id) && id.find('\0') == std::string::npos; }

}  // namespace

std::vector<graph_index::Triplet> extract_triplets(const CompleteFn& complete, const std::string& text) {
  if (!complete) return {};
  // The limit only goes into the prompt; the parsed answer is not cut to it here.
  constexpr std::size_t kMaxTriplets = 20;
  return graph_index::parse_triplets(complete(graph_index::extraction_prompt(text, kMaxTriplets, std::nullopt,
                                                                             std::nullopt, Json())));
}

LightRAGEngine::LightRAGEngine(std::shared_ptr<PgConnection> connection, std::string workspace, CompleteFn complete)
    : connection_(std::move(connection)), workspace_(std::move(workspace)), complete_(std::move(complete)) {}

void LightRAGEngine::insert(const std::vector<std::string>& texts, const std::vector<std::string>& ids) {
  if (texts.size() != ids.size())
    throw ValueError("input and ids must be of equal length (" + std::to_string(texts.size()) + " texts, " +
                     std::to_string(ids.size()) + " ids)");
  for (size_t i = 0; i < texts.size(); ++i) {
    require_storable(texts[i], "input[" + std::to_string(i) + "]");
    require_storable(ids[i], "ids[" + std::to_string(i) + "]");
  }
  std::unordered_set<std::string> seen;
  for (const auto& id : ids) {
    if (id.empty()) throw ValueError("ids must not be empty");
    // A repeated id would otherwise make the later text silently replace the earlier one within
    // the same call.
    if (!seen.insert(id).second) throw ValueError("ids must be unique; '" + id + "' is given twice");
  }
  // The model is asked for all texts up front, so no transaction stays open while it answers.
  std::vector<std::vector<graph_index::Triplet>> found(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) found[i] = extract_triplets(complete_, texts[i]);

  PgConnection& db = *connection_;
  db.transaction([&] {
    for (size_t i = 0; i < texts.size(); ++i) {
      // The INSERT below has no conflict clause, so a text already held under this id has to go
      // first or the primary key would reject the new one.
      remove_chunk_rows(db, workspace_, ids[i]);
      db.exec("INSERT INTO lightrag_chunks (workspace, id, content) VALUES ($1, $2, $3)",
              {workspace_, ids[i], texts[i]});
      int seq = 0;
      for (const auto& triplet : found[i]) {
        // The first label seen for a name wins: if "Ada" comes as a person and later as an author
        // in the same chunk, the row stays a person.
        for (const auto* entity : {&triplet.subject, &triplet.object})
          db.exec("INSERT INTO lightrag_entities (workspace, chunk_id, name, type) VALUES ($1, $2, $3, $4) "
                  "ON CONFLICT DO NOTHING",
                  {workspace_, ids[i], entity->name, entity->label});
        db.exec("INSERT INTO lightrag_relations (workspace, chunk_id, seq, source, relation, target) "
                "VALUES ($1, $2, $3, $4, $5, $6)",
                {workspace_, ids[i], std::to_string(seq++), triplet.subject.name, triplet.relation,
                 triplet.object.name});
      }
    }
  });
}

std::optional<std::string> LightRAGEngine::text_of(const std::string& id) {
  // exec() throws on such an id; a lookup simply answers that nothing is held.
  if (!storable(id)) return std::nullopt;
  auto rows = connection_->exec("SELECT content FROM lightrag_chunks WHERE workspace = $1 AND id = $2", {workspace_, id});
  if (rows.empty()) return std::nullopt;
  return rows[0][0];
}

std::vector<graph_index::Entity> LightRAGEngine::entities_of(const std::string& id) {
  std::vector<graph_index::Entity> out;
  if (!storable(id)) return out;
  for (auto& row : connection_->exec(
           "SELECT name, type FROM lightrag_entities WHERE workspace = $1 AND chunk_id = $2 ORDER BY name",
           {workspace_, id}))
    out.push_back({row[0].value_or(""), row[1].value_or("")});
  return out;
}

std::vector<graph_index::Triplet> LightRAGEngine::relations_of(const std::string& id) {
  std::vector<graph_index::Triplet> out;
  if (!storable(id)) return out;
  for (auto& row : connection_->exec("SELECT source, relation, target FROM lightrag_relations "
                                     "WHERE workspace = $1 AND chunk_id = $2 ORDER BY seq",
                                     {workspace_, id}))
    out.push_back({{row[0].value_or(""), ""}, row[1].value_or(""), {row[2].value_or(""), ""}});
  return out;
}

std::size_t LightRAGEngine::chunk_count() {
  auto rows = connection_->exec("SELECT count(*) FROM lightrag_chunks WHERE workspace = $1", {workspace_});
  return std::stoul(rows.at(0).at(0).value_or("0"));
}

// Does not connect: a bad port or an unreachable server shows up only in ensure_initialized().
LightRAGStore::LightRAGStore(PgSettings settings, std::string workspace, CompleteFn complete)
    : settings_(std::move(settings)), workspace_(std::move(workspace)), complete_(std::move(complete)) {
  if (workspace_.empty()) throw ValueError("workspace must be a non-empty string");
}

void LightRAGStore::ensure_initialized() {
  // Held through the whole set-up: a second caller waits and then finds the engine ready.
  std::lock_guard<std::mutex> lock(init_mutex_);
  if (engine_) return;
  auto connection = std::make_shared<PgConnection>(settings_);
  // The advisory lock lasts until this transaction ends, so another process waits until the tables
  // are committed. The script needs exec_script() because exec() uses PQexecParams, which takes a
  // single statement.
  connection->transaction([&] {
    connection->exec(kSchemaLock);
    connection->exec_script(kSchema);
  });
  // The members are set only after the schema is committed, and engine_ last, as it marks the
  // store ready. If anything above throws, the local connection is dropped and both stay null.
  connection_ = connection;
  engine_ = std::make_unique<LightRAGEngine>(connection_, workspace_, complete_);
}

bool LightRAGStore::initialized() const {
  std::lock_guard<std::mutex> lock(init_mutex_);
  return engine_ != nullptr;
}

// The lock covers only the lookup. The reference remains good after it, because a set engine_ is
// not replaced while the store lives.
LightRAGEngine& LightRAGStore::engine() {
  std::lock_guard<std::mutex> lock(init_mutex_);
  if (!engine_) throw ValueError("The LightRAG store is not initialised; run ensure_initialized() first");
  return *engine_;
}

void LightRAGStore::map_file_id_to_chunk_ids(const std::string& file_id, const std::vector<std::string>& chunk_ids) {
  // Called just for its check: it throws before connection_, still null until set-up, is used.
  engine();
  if (file_id.empty()) throw ValueError("file_id must be a non-empty string");
  // The chunks need not exist yet; a link may be written before its text is inserted.
  connection_->transaction([&] {
    for (const auto& id : chunk_ids)
      connection_->exec("INSERT INTO lightrag_file_chunks (workspace, file_id, chunk_id) VALUES ($1, $2, $3) "
                        "ON CONFLICT DO NOTHING",
                        {workspace_, file_id, id});
  });
}

std::size_t LightRAGStore::delete_by_document_id(const std::string& file_id) {
  engine();
  std::size_t removed = 0;
  connection_->transaction([&] {
    // The links go first, so the check below finds only those of other files. If file A links c1
    // and c2 and file B links c2, deleting A removes c1, keeps c2 and answers 1.
    auto linked = connection_->exec(
        "DELETE FROM lightrag_file_chunks WHERE workspace = $1 AND file_id = $2 RETURNING chunk_id", {workspace_, file_id});
    for (const auto& row : linked) {
      const std::string id = row[0].value_or("");
      // A chunk another file still links stays for that file.
      if (!connection_->exec("SELECT 1 FROM lightrag_file_chunks WHERE workspace = $1 AND chunk_id = $2 LIMIT 1",
                             {workspace_, id})
               .empty())
        continue;
      // A link may name a chunk that was never stored; it is dropped but not counted.
      if (!connection_->exec("SELECT 1 FROM lightrag_chunks WHERE workspace = $1 AND id = $2", {workspace_, id}).empty())
        ++removed;
      remove_chunk_rows(*connection_, workspace_, id);
    }
  });
  return removed;
}

bool LightRAGStore::delete_chunk(const std::string& chunk_id) {
  engine();
  bool held = false;
  // Unlike delete_by_document_id(), this removes the chunk even when several files link it. Links
  // go too when no text was held, though the answer is then false.
  connection_->transaction([&] {
    held = !connection_->exec("SELECT 1 FROM lightrag_chunks WHERE workspace = $1 AND id = $2", {workspace_, chunk_id})
                .empty();
    remove_chunk_rows(*connection_, workspace_, chunk_id);
    connection_->exec("DELETE FROM lightrag_file_chunks WHERE workspace = $1 AND chunk_id = $2", {workspace_, chunk_id});
  });
  return held;
}

std::vector<std::string> LightRAGStore::chunk_ids_of_file(const std::string& file_id) {
  engine();
  std::vector<std::string> out;
  // The join hides links whose chunk is not held at present; they show up once a text is inserted
  // under that id.
  for (auto& row : connection_->exec("SELECT f.chunk_id FROM lightrag_file_chunks f JOIN lightrag_chunks c "
                                     "ON c.workspace = f.workspace AND c.id = f.chunk_id "
                                     "WHERE f.workspace = $1 AND f.file_id = $2 ORDER BY f.chunk_id",
                                     {workspace_, file_id}))
    out.push_back(row[0].value_or(""));
  return out;
}

}  // namespace sorvane::platform::graph_store
