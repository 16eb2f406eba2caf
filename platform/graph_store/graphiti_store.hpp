#pragma once
// A temporal knowledge graph of episodes, one per stored chunk, namespaced by a group id (the
// store's index name). Two back ends: PostgreSQL tables, and Neo4j over its HTTP Cypher
// endpoint. With a language model, the entities and relations of each episode are kept too.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/graph_index/neo4j_property_graph.hpp"
#include "platform/graph_store/light_rag_store.hpp"
#include "platform/graph_store/pg_connection.hpp"

namespace sorvane::platform::graph_store {

struct Episode {
  std::string id;
  std::string content;
  Json metadata = Json::object();  // its "document_id" (text) ties the episode to a document
};

class GraphitiBackend {
 public:
  virtual ~GraphitiBackend() = default;
  // Writes the episodes (replacing those with the same id in the group) with their triplets.
  virtual void insert(const std::string& group_id, const std::vector<Episode>& episodes,
                      const std::vector<std::vector<graph_index::Triplet>>& triplets) = 0;
  // Answer the number of episodes removed.
  virtual std::size_t delete_by_document_id(const std::string& group_id, const std::string& document_id) = 0;
  virtual std::size_t delete_by_chunk_id(const std::string& group_id, const std::string& chunk_id) = 0;
  // Ids of the group's episodes, sorted; with a document id, only that document's.
  virtual std::vector<std::string> episode_ids(const std::string& group_id,
                                               const std::optional<std::string>& document_id) = 0;
};

class GraphitiPostgresBackend : public GraphitiBackend {
 public:
  explicit GraphitiPostgresBackend(PgSettings settings);
  void insert(const std::string& group_id, const std::vector<Episode>& episodes,
              const std::vector<std::vector<graph_index::Triplet>>& triplets) override;
  std::size_t delete_by_document_id(const std::string& group_id, const std::string& document_id) override;
  std::size_t delete_by_chunk_id(const std::string& group_id, const std::string& chunk_id) override;
  std::vector<std::string> episode_ids(const std::string& group_id,
                                       const std::optional<std::string>& document_id) override;

 private:
  PgConnection& db();
  PgSettings settings_;
  std::unique_ptr<PgConnection> connection_;
};

class GraphitiNeo4jBackend : public GraphitiBackend {
 public:
  explicit GraphitiNeo4jBackend(graph_index::Neo4jSettings settings);
  void insert(const std::string& group_id, const std::vector<Episode>& episodes,
              const std::vector<std::vector<graph_index::Triplet>>& triplets) override;
  std::size_t delete_by_document_id(const std::string& group_id, const std::string& document_id) override;
  std::size_t delete_by_chunk_id(const std::string& group_id, const std::string& chunk_id) override;
  std::vector<std::string> episode_ids(const std::string& group_id,
                                       const std::optional<std::string>& document_id) override;

 private:
  graph_index::Neo4jPropertyGraph cypher_;
};

class GraphitiStore {
 public:
  // `index_name` is the group id; none keeps episodes outside any group (the empty group).
  GraphitiStore(std::unique_ptr<GraphitiBackend> backend, std::optional<std::string> index_name, CompleteFn complete);

  const std::optional<std::string>& index_name() const { return index_name_; }
  void insert(const std::vector<Episode>& episodes);
  std::size_t delete_by_document_id(const std::string& document_id);
  std::size_t delete_by_chunk_id(const std::string& chunk_id);
  std::vector<std::string> episode_ids(const std::optional<std::string>& document_id = std::nullopt);

 private:
  std::string group() const { return index_name_.value_or(""); }
  std::unique_ptr<GraphitiBackend> backend_;
  std::optional<std::string> index_name_;
  CompleteFn complete_;
};

}  // namespace sorvane::platform::graph_store
