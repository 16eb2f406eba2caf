/*
 * Stores episodes, the chunks of a document, with the triplets found in them, kept apart by group.
 * GraphitiStore checks the ids and has the triplets extracted, then passes both lists to its back
 * end, where entry i of one belongs to entry i of the other. The PostgreSQL back end keeps rows in
 * two tables and the Neo4j one keeps nodes and relations. In both, inserting a known id replaces
 * that episode, and the deletes answer how many episodes went.
 */
#include "platform/graph_store/graphiti_store.hpp"

#include <unordered_set>

#include "base/errors.hpp"
#include "base/python_text.hpp"
#include "base/stored_json.hpp"
#include "base/utf8.hpp"

namespace sorvane::platform::graph_store {

namespace {

// Edges refer to episodes by group and id without a foreign key, so nothing cascades and each
// delete must clear both tables itself. The seq column numbers the edges within one episode.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS graphiti_episodes (
  group_id TEXT NOT NULL, id TEXT NOT NULL, content TEXT NOT NULL, document_id TEXT,
  metadata TEXT NOT NULL, created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
  PRIMARY KEY (group_id, id));
CREATE INDEX IF NOT EXISTS graphiti_episodes_by_document ON graphiti_episodes (group_id, document_id);
CREATE TABLE IF NOT EXISTS graphiti_edges (
  group_id TEXT NOT NULL, episode_id TEXT NOT NULL, seq INTEGER NOT NULL,
  source TEXT NOT NULL, source_type TEXT NOT NULL, relation TEXT NOT NULL,
  target TEXT NOT NULL, target_type TEXT NOT NULL,
  PRIMARY KEY (group_id, episode_id, seq));
)sql";

// Two sessions running CREATE TABLE IF NOT EXISTS at the same moment can still collide in
// PostgreSQL, so set-up takes this lock first. It is released when the transaction ends and so
// must be taken inside one. Every process has to use the same number.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7314520194)";

// Missing and null both mean no document. A value that is not text is kept as its JSON, so the
// number 7 becomes "7" and is found under that text.
std::optional<std::string> document_of(const Episode& episode) {
  auto it = episode.metadata.find("document_id");
  if (it == episode.metadata.end() || it->is_null()) return std::nullopt;
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// PostgreSQL text is strict UTF-8. Host text may hold a lone surrogate, which the server would
// refuse with a note on bytes and a statement parameter; the value is named here instead.
// `what` is a phrase such as "the chunk id" followed by the value itself.
void check_pg_text(const std::string& text, const std::string& what) {
  if (!base::is_utf8(text))
    throw ValueError(what + " holds a lone surrogate, which PostgreSQL text cannot hold; the Graphiti store "
                            "neither keeps nor looks up such text");
}

// Each public method of the PostgreSQL back end calls this before it touches the connection.
void check_group(const std::string& group) { check_pg_text(group, "The index name " + base::quoted_literal(group)); }

// Leaves the transaction to the caller, which must open one if both deletes are to count as a
// single step. Removing an id that is not there does nothing.
void remove_episode(PgConnection& db, const std::string& group, const std::string& id) {
  db.exec("DELETE FROM graphiti_edges WHERE group_id = $1 AND episode_id = $2", {group, id});
  db.exec("DELETE FROM graphiti_episodes WHERE group_id = $1 AND id = $2", {group, id});
}

// The count in the first row of the first result of a Cypher reply.
std::size_t count_of(const Json& results) {
  // For [{"data": [{"row": [3]}]}] the answer is 3. An empty list, or a first value that is no
  // integer, gives 0 instead of an error.
  if (!results.is_array() || results.empty()) return 0;
  const Json& data = results[0].value("data", Json::array());
  if (!data.is_array() || data.empty()) return 0;
  const Json& row = data[0].value("row", Json::array());
  return row.is_array() && !row.empty() && row[0].is_number_integer() ? row[0].get<std::size_t>() : 0;
}

}  // namespace

GraphitiPostgresBackend::GraphitiPostgresBackend(PgSettings settings) : settings_(std::move(settings)) {}

PgConnection& GraphitiPostgresBackend::db() {
  // The connection is opened on first use and kept. It is stored only after the schema is in
  // place, so a failed set-up leaves connection_ empty and the next call starts afresh.
  if (!connection_) {
    auto connection = std::make_unique<PgConnection>(settings_);
    connection->transaction([&] {
      connection->exec(kSchemaLock);
      connection->exec_script(kSchema);
    });
    connection_ = std::move(connection);
  }
  return *connection_;
}

void GraphitiPostgresBackend::insert(const std::string& group, const std::vector<Episode>& episodes,
                                     const std::vector<std::vector<graph_index::Triplet>>& triplets) {
  check_group(group);
  // All episodes are checked before the first write, so a bad id, text or document id in the last
  // one stops the call before the database is touched.
  for (const Episode& episode : episodes) {
    check_pg_text(episode.id, "The chunk id " + base::quoted_literal(episode.id));
    check_pg_text(episode.content, "The text of chunk " + base::quoted_literal(episode.id));
    if (const auto document = document_of(episode))
      check_pg_text(*document, "The document id " + base::quoted_literal(*document));
  }
  PgConnection& store = db();
  store.transaction([&] {
    for (size_t i = 0; i < episodes.size(); ++i) {
      const Episode& episode = episodes[i];
      // The old rows go first. Otherwise the insert would break the primary key (group_id, id),
      // and edges from the earlier text could outlive it. The new row also gets a fresh created_at
      // from the column default.
      remove_episode(store, group, episode.id);
      store.exec("INSERT INTO graphiti_episodes (group_id, id, content, document_id, metadata) VALUES ($1, $2, $3, $4, $5)",
                 {group, episode.id, episode.content, document_of(episode), base::stored_json_text(episode.metadata, "an episode's metadata")});
      // Starts at 0 for each episode. As seq is part of the key, the same triplet found twice in
      // one episode is kept as two rows, unlike in Neo4j, where they merge.
      int seq = 0;
      for (const auto& t : triplets.at(i))
        store.exec("INSERT INTO graphiti_edges (group_id, episode_id, seq, source, source_type, relation, target, "
                   "target_type) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
                   {group, episode.id, std::to_string(seq++), t.subject.name, t.subject.label, t.relation, t.object.name,
                    t.object.label});
    }
  });
}

std::size_t GraphitiPostgresBackend::delete_by_document_id(const std::string& group, const std::string& document_id) {
  check_group(group);
  check_pg_text(document_id, "The document id " + base::quoted_literal(document_id));
  PgConnection& store = db();
  std::size_t removed = 0;
  store.transaction([&] {
    // Edges do not record their document, so RETURNING supplies the ids of the removed episodes.
    // They serve both to find the edges and to count the episodes.
    auto rows = store.exec("DELETE FROM graphiti_episodes WHERE group_id = $1 AND document_id = $2 RETURNING id",
                           {group, document_id});
    for (const auto& row : rows)
      store.exec("DELETE FROM graphiti_edges WHERE group_id = $1 AND episode_id = $2", {group, row[0].value_or("")});
    removed = rows.size();
  });
  return removed;
}

std::size_t GraphitiPostgresBackend::delete_by_chunk_id(const std::string& group, const std::string& chunk_id) {
  check_group(group);
  check_pg_text(chunk_id, "The chunk id " + base::quoted_literal(chunk_id));
  PgConnection& store = db();
  std::size_t removed = 0;
  store.transaction([&] {
    // Counted before the removal, since remove_episode answers nothing. The primary key limits the
    // result to 0 or 1.
    removed = store.exec("SELECT 1 FROM graphiti_episodes WHERE group_id = $1 AND id = $2", {group, chunk_id}).size();
    remove_episode(store, group, chunk_id);
  });
  return removed;
}

std::vector<std::string> GraphitiPostgresBackend::episode_ids(const std::string& group,
                                                              const std::optional<std::string>& document_id) {
  check_group(group);
  if (document_id) check_pg_text(*document_id, "The document id " + base::quoted_literal(*document_id));
  std::vector<std::string> out;
  // Without a document id the whole group is listed. With one, episodes stored without a document
  // never match, because NULL equals nothing in SQL.
  auto rows = document_id ? db().exec("SELECT id FROM graphiti_episodes WHERE group_id = $1 AND document_id = $2 "
                                      "ORDER BY id",
                                      {group, *document_id})
                          : db().exec("SELECT id FROM graphiti_episodes WHERE group_id = $1 ORDER BY id", {group});
  for (auto& row : rows) out.push_back(row[0].value_or(""));
  return out;
}

GraphitiNeo4jBackend::GraphitiNeo4jBackend(graph_index::Neo4jSettings settings) : cypher_(std::move(settings)) {}

// WITH DISTINCT after each optional match folds the rows back to one per episode; otherwise an
// episode with two old mentions would be handled twice. An episode without edges gets [null] in
// place of the empty list, which UNWIND would drop, and the WHERE then filters it out. Relations
// merge on name and episode, so a triplet repeated within one episode gives a single relation,
// while the same triplet in another episode gets its own.
void GraphitiNeo4jBackend::insert(const std::string& group, const std::vector<Episode>& episodes,
                                  const std::vector<std::vector<graph_index::Triplet>>& triplets) {
  // Each row carries one episode with its edges nested inside, which lets the statement clear an
  // episode's old relations once before adding the new ones.
  Json rows = Json::array();
  for (size_t i = 0; i < episodes.size(); ++i) {
    Json edges = Json::array();
    for (const auto& t : triplets.at(i))
      edges.push_back({{"s", t.subject.name}, {"sl", t.subject.label}, {"r", t.relation}, {"o", t.object.name},
                       {"ol", t.object.label}});
    const auto document = document_of(episodes[i]);
    // Metadata travels as JSON text because a Neo4j property cannot hold a map. A null document_id
    // removes the property, so a replaced episode does not keep its former document.
    rows.push_back({{"id", episodes[i].id},
                    {"content", episodes[i].content},
                    {"document_id", document ? Json(*document) : Json()},
                    {"metadata", base::stored_json_text(episodes[i].metadata, "an episode's metadata")},
                    {"edges", edges}});
  }
  // One statement for the whole call: the endpoint commits it as one transaction. A replaced
  // episode loses the mentions and relations its earlier text brought.
  cypher_.run(
      "UNWIND $rows AS row "
      "MERGE (e:Episodic {group_id: $group, uuid: row.id}) "
      "SET e.content = row.content, e.document_id = row.document_id, e.metadata = row.metadata, "
      "e.created_at = datetime() "
      "WITH e, row "
      "OPTIONAL MATCH (e)-[old:MENTIONS]->() DELETE old "
      "WITH DISTINCT e, row "
      "OPTIONAL MATCH (:Entity {group_id: $group})-[stale:RELATES_TO {episode: row.id}]->() DELETE stale "
      "WITH DISTINCT e, row "
      "UNWIND (CASE WHEN size(row.edges) = 0 THEN [null] ELSE row.edges END) AS edge "
      "WITH e, edge WHERE edge IS NOT NULL "
      "MERGE (s:Entity {group_id: $group, name: edge.s}) SET s.type = edge.sl "
      "MERGE (o:Entity {group_id: $group, name: edge.o}) SET o.type = edge.ol "
      "MERGE (e)-[:MENTIONS]->(s) MERGE (e)-[:MENTIONS]->(o) "
      "MERGE (s)-[:RELATES_TO {name: edge.r, episode: e.uuid}]->(o)",
      {{"group", group}, {"rows", rows}});
}

std::size_t GraphitiNeo4jBackend::delete_by_document_id(const std::string& group, const std::string& document_id) {
  // The optional match yields one row per relation, so DISTINCT is what makes an episode with
  // three relations count as one. DETACH also removes its mentions, on which the next statement
  // depends.
  const std::size_t removed = count_of(cypher_.run(
      "MATCH (e:Episodic {group_id: $group, document_id: $document_id}) "
      "OPTIONAL MATCH ()-[r:RELATES_TO {episode: e.uuid}]->() DELETE r "
      "WITH DISTINCT e DETACH DELETE e RETURN count(e)",
      {{"group", group}, {"document_id", document_id}}));
  // Runs after the episodes are gone and stays within the group. An entity that another episode
  // still mentions is kept.
  cypher_.run("MATCH (n:Entity {group_id: $group}) WHERE NOT ()-[:MENTIONS]->(n) DETACH DELETE n", {{"group", group}});
  return removed;
}

std::size_t GraphitiNeo4jBackend::delete_by_chunk_id(const std::string& group, const std::string& chunk_id) {
  // Same steps as the delete by document, matched on the episode's own id. Since insert merges on
  // group and id, the count is normally 0 or 1.
  const std::size_t removed = count_of(cypher_.run(
      "MATCH (e:Episodic {group_id: $group, uuid: $id}) "
      "OPTIONAL MATCH ()-[r:RELATES_TO {episode: e.uuid}]->() DELETE r "
      "WITH DISTINCT e DETACH DELETE e RETURN count(e)",
      {{"group", group}, {"id", chunk_id}}));
  cypher_.run("MATCH (n:Entity {group_id: $group}) WHERE NOT ()-[:MENTIONS]->(n) DETACH DELETE n", {{"group", group}});
  return removed;
}

std::vector<std::string> GraphitiNeo4jBackend::episode_ids(const std::string& group,
                                                           const std::optional<std::string>& document_id) {
  // The parameter is sent even when it is null, because Neo4j refuses a statement that names a
  // parameter it was not given. In the query, null switches the document filter off.
  Json parameters = {{"group", group}, {"document_id", document_id ? Json(*document_id) : Json()}};
  const Json results = cypher_.run(
      "MATCH (e:Episodic {group_id: $group}) WHERE $document_id IS NULL OR e.document_id = $document_id "
      "RETURN e.uuid ORDER BY e.uuid",
      parameters);
  std::vector<std::string> out;
  // One result holds one data entry per episode, so [{"data": [{"row": ["a"]}, {"row": ["b"]}]}]
  // gives "a" and "b". Entries of another shape are skipped.
  if (results.is_array() && !results.empty())
    for (const auto& item : results[0].value("data", Json::array())) {
      const Json& row = item.value("row", Json::array());
      if (row.is_array() && !row.empty() && row[0].is_string()) out.push_back(row[0].get<std::string>());
    }
  return out;
}

GraphitiStore::GraphitiStore(std::unique_ptr<GraphitiBackend> backend, std::optional<std::string> index_name,
                             CompleteFn complete)
    : backend_(std::move(backend)), index_name_(std::move(index_name)), complete_(std::move(complete)) {
  // Tests the member, as the constructor's parameter has already been moved from.
  if (!backend_) throw ValueError("A Graphiti store needs a back end");
}

void GraphitiStore::insert(const std::vector<Episode>& episodes) {
  // Both back ends find an episode by its id within the group, so a repeated id would have two
  // chunks competing for one place. These checks finish before the first extraction starts.
  std::unordered_set<std::string> seen;
  for (const auto& episode : episodes) {
    if (episode.id.empty()) throw ValueError("Every chunk needs a non-empty id");
    if (!seen.insert(episode.id).second) throw ValueError("Chunk id '" + episode.id + "' is given twice in one insert");
  }
  // The model is asked before anything is written, so a failing model leaves the graph as it was.
  std::vector<std::vector<graph_index::Triplet>> triplets;
  triplets.reserve(episodes.size());
  // One list is added per episode, even when it is empty, because the back ends read
  // triplets.at(i) for episode i.
  for (const auto& episode : episodes) triplets.push_back(extract_triplets(complete_, episode.content));
  backend_->insert(group(), episodes, triplets);
}

std::size_t GraphitiStore::delete_by_document_id(const std::string& document_id) {
  return backend_->delete_by_document_id(group(), document_id);
}

std::size_t GraphitiStore::delete_by_chunk_id(const std::string& chunk_id) {
  return backend_->delete_by_chunk_id(group(), chunk_id);
}

// A nullopt is passed on as it is and lists every episode of the group.
std::vector<std::string> GraphitiStore::episode_ids(const std::optional<std::string>& document_id) {
  return backend_->episode_ids(group(), document_id);
}

}  // namespace sorvane::platform::graph_store
