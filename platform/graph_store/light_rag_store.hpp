#pragma once
// A LightRAG-style knowledge store in PostgreSQL: the engine keeps texts under their ids and
// the entities and relations a language model finds in them; the store links files to the
// chunks they were split into, so a file's content (or one chunk) can be removed again.
// Everything lives under a workspace name, so several stores can share one database.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/graph_index/property_graph.hpp"
#include "platform/graph_store/pg_connection.hpp"

namespace sorvane::platform::graph_store {

// Answers one prompt; empty when no model is configured.
using CompleteFn = std::function<std::string(const std::string& prompt)>;

// The triplets a model finds in a text (none without a model).
std::vector<graph_index::Triplet> extract_triplets(const CompleteFn& complete, const std::string& text);

class LightRAGEngine {
 public:
  LightRAGEngine(std::shared_ptr<PgConnection> connection, std::string workspace, CompleteFn complete);

  // Takes in every text under its id (a text already held under that id is replaced, with the
  // entities found in it). Texts and ids must be of equal length, ids non-empty and distinct,
  // and neither may hold what PostgreSQL text cannot (NUL, a lone surrogate): ValueError naming
  // the argument ("input[2]") and the character's position, before anything is written.
  // Entities are extracted before anything is written, so a failing model writes nothing.
  void insert(const std::vector<std::string>& texts, const std::vector<std::string>& ids);

  std::optional<std::string> text_of(const std::string& id);
  std::vector<graph_index::Entity> entities_of(const std::string& id);
  std::vector<graph_index::Triplet> relations_of(const std::string& id);
  std::size_t chunk_count();

  const std::string& workspace() const { return workspace_; }

 private:
  friend class LightRAGStore;
  std::shared_ptr<PgConnection> connection_;
  std::string workspace_;
  CompleteFn complete_;
};

class LightRAGStore {
 public:
  LightRAGStore(PgSettings settings, std::string workspace, CompleteFn complete);

  // Connects and creates the tables when missing; safe to call again, from several threads at
  // once and from several stores. Runs once; a failed attempt leaves the store to try again.
  void ensure_initialized();
  bool initialized() const;

  // The engine; ensure_initialized() must have run (ValueError otherwise).
  LightRAGEngine& engine();

  // Links the file to the chunks (links already there stay).
  void map_file_id_to_chunk_ids(const std::string& file_id, const std::vector<std::string>& chunk_ids);
  // Removes the file's links and every chunk no other file links, with its entities and
  // relations; answers the number of chunks removed.
  std::size_t delete_by_document_id(const std::string& file_id);
  // Removes the chunk, its entities, relations and file links; answers whether it was held.
  bool delete_chunk(const std::string& chunk_id);

  std::vector<std::string> chunk_ids_of_file(const std::string& file_id);

 private:
  PgSettings settings_;
  std::string workspace_;
  CompleteFn complete_;
  std::shared_ptr<PgConnection> connection_;
  std::unique_ptr<LightRAGEngine> engine_;
  // Guards connection_ and engine_ while they are set up and read.
  mutable std::mutex init_mutex_;
};

}  // namespace sorvane::platform::graph_store
