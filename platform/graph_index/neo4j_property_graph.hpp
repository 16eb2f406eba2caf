#pragma once
// A property graph in Neo4j, over its HTTP transactional Cypher endpoint
// (POST <url>/db/<database>/tx/commit). Every value travels as a query parameter.

#include <string>

#include "platform/graph_index/property_graph.hpp"

namespace sorvane::platform::graph_index {

struct Neo4jSettings {
  std::string url;
  std::string database = "neo4j";
  std::string username;
  std::string password;
  double timeout_seconds = 30;
};

class Neo4jPropertyGraph : public PropertyGraphStore {
 public:
  explicit Neo4jPropertyGraph(Neo4jSettings settings);
  void upsert(const ChunkNode& chunk, const std::vector<Triplet>& triplets) override;
  std::size_t delete_by_document_id(const std::string& document_id) override;

  // Runs one statement; answers the "results" entry of the reply. Errors reported by the
  // server raise ValueError with their code and message.
  Json run(const std::string& statement, const Json& parameters);

 private:
  Neo4jSettings settings_;
};

}  // namespace sorvane::platform::graph_index
