/*
 * Keeps chunks, entities and their relations in Neo4j by sending Cypher statements over HTTP. Both
 * upsert and delete_by_document_id go through run, which posts one statement per request, and each
 * request commits on its own. Chunks and relations are tied together by the chunk_id that upsert
 * writes on every relation and the delete later matches.
 */
#include "platform/graph_index/neo4j_property_graph.hpp"

#include "platform/http/http_client.hpp"
#include "platform/inference/em_invoker.hpp"
#include "base/base64.hpp"
#include "base/stored_json.hpp"

namespace sorvane::platform::graph_index {

Neo4jPropertyGraph::Neo4jPropertyGraph(Neo4jSettings settings) : settings_(std::move(settings)) {
  if (settings_.url.empty()) throw ValueError("url is required");
  while (settings_.url.back() == '/') settings_.url.pop_back();
}

Json Neo4jPropertyGraph::run(const std::string& statement, const Json& parameters) {
  http::Request request;
  request.method = "POST";
  request.url = settings_.url + "/db/" + settings_.database + "/tx/commit";
  request.headers.push_back({"Content-Type", "application/json"});
  request.headers.push_back({"Accept", "application/json"});
  // Without a user name no Authorization header is sent, which suits a server with authentication
  // turned off.
  if (!settings_.username.empty())
    request.headers.push_back(
        {"Authorization", "Basic " + base::base64_encode(settings_.username + ":" + settings_.password)});
  request.body = base::stored_json_text(
      Json{{"statements", Json::array({{{"statement", statement}, {"parameters", parameters}}})}}, "a request to Neo4j");
  request.timeout_seconds = settings_.timeout_seconds;
  // 64u << 20 is 67,108,864 bytes, or 64 MiB.
  request.max_body_bytes = 64u << 20;
  const Json answer = inference::send_model_request(request, "Neo4j");
  // Neo4j reports a failed statement inside the body of a reply whose HTTP status is a success, so
  // the body has to be checked too. The first error alone is raised.
  if (answer.contains("errors") && answer["errors"].is_array() && !answer["errors"].empty()) {
    const Json& error = answer["errors"][0];
    throw ValueError("Neo4j error " + inference::text_member(error, "code") + ": " +
                     inference::text_member(error, "message"));
  }
  return answer.value("results", Json::array());
}

void Neo4jPropertyGraph::upsert(const ChunkNode& chunk, const std::vector<Triplet>& triplets) {
  Json rows = Json::array();
  for (const auto& triplet : triplets)
    rows.push_back({{"s", triplet.subject.name},
                    {"sl", triplet.subject.label},
                    {"r", triplet.relation},
                    {"o", triplet.object.name},
                    {"ol", triplet.object.label}});
  // A Neo4j property cannot hold a map, so metadata values that are objects or arrays are left
  // out. A document_id in the metadata wins over the chunk's own.
  Json properties = Json::object();
  for (const auto& [key, value] : chunk.metadata.items())
    if (!value.is_structured()) properties[key] = value;
  // The document a chunk came from is kept even when its metadata is not.
  if (!chunk.document_id.empty() && !properties.contains("document_id")) properties["document_id"] = chunk.document_id;
  // SET c = $properties replaces all properties of the node, so id, text and embedding must be set
  // after it. An UNWIND over no rows ends the statement there, with the chunk already written. An
  // empty type keeps the label already stored: "Person" followed by "" stays "Person".
  run("MERGE (c:Chunk {id: $id}) SET c = $properties, c.id = $id, c.text = $text, c.embedding = $embedding "
      "WITH c UNWIND $rows AS t "
      "MERGE (s:Entity {name: t.s}) SET s.label = CASE WHEN t.sl = '' THEN s.label ELSE t.sl END "
      "MERGE (o:Entity {name: t.o}) SET o.label = CASE WHEN t.ol = '' THEN o.label ELSE t.ol END "
      "MERGE (s)-[:RELATION {label: t.r, chunk_id: $id}]->(o) MERGE (c)-[:MENTIONS]->(s) MERGE (c)-[:MENTIONS]->(o)",
      {{"id", chunk.id}, {"properties", properties}, {"text", chunk.text}, {"embedding", chunk.embedding},
       {"rows", rows}});
}

std::size_t Neo4jPropertyGraph::delete_by_document_id(const std::string& document_id) {
  // The optional match gives one row per relation, so a chunk with three relations appears three
  // times; DISTINCT makes it count once.
  const Json results = run(
      "MATCH (c:Chunk {document_id: $document_id}) "
      "OPTIONAL MATCH ()-[r:RELATION {chunk_id: c.id}]->() DELETE r "
      "WITH DISTINCT c DETACH DELETE c RETURN count(c) AS removed",
      {{"document_id", document_id}});
  // This has to follow the first statement, whose deletions are what leave entities without
  // relations or mentions. It looks at the whole graph, not just this document.
  run("MATCH (e:Entity) WHERE NOT (e)-[:RELATION]-() AND NOT ()-[:MENTIONS]->(e) DELETE e", Json::object());
  try {
    // The count sits at results[0].data[0].row[0], so [{"data": [{"row": [2]}]}] gives 2. A reply
    // of another shape makes at() or get throw, and the answer is 0.
    return results.at(0).at("data").at(0).at("row").at(0).get<std::size_t>();
  } catch (const Json::exception&) {
    return 0;
  }
}

}  // namespace sorvane::platform::graph_index
