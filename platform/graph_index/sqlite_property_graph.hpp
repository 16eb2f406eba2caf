#pragma once
// A property graph kept in SQLite: chunks, entities and the relations between them, each
// relation remembering the chunk it was found in.

#include <sqlite3.h>

#include <mutex>
#include <string>

#include "platform/graph_index/property_graph.hpp"

namespace sorvane::platform::graph_index {

class SqlitePropertyGraph : public PropertyGraphStore {
 public:
  // `path` empty: in memory for the life of the store.
  explicit SqlitePropertyGraph(const std::string& path);
  ~SqlitePropertyGraph() override;
  SqlitePropertyGraph(const SqlitePropertyGraph&) = delete;
  SqlitePropertyGraph& operator=(const SqlitePropertyGraph&) = delete;

  void upsert(const ChunkNode& chunk, const std::vector<Triplet>& triplets) override;
  std::size_t delete_by_document_id(const std::string& document_id) override;

  // Reading the graph back.
  std::vector<ChunkNode> chunks();
  std::vector<Triplet> triplets();

 private:
  void exec(const char* sql);

  sqlite3* db_ = nullptr;
  std::mutex mutex_;
};

}  // namespace sorvane::platform::graph_index
