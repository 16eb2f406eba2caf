#pragma once
// An index over a property graph store: inserted nodes pass through the index's extractors in
// turn, are embedded when the index embeds its nodes, and are then written to the store.
//
// The nodes, the extractors, the embedding model and the store belong to the caller, who may
// write any of them in another language: the index sees the node list, each node's text and each
// vector only as values it hands back, never reads.

#include <cstddef>
#include <optional>
#include <vector>

#include "base/json.hpp"

namespace sorvane::platform::graph_index {

class PropertyGraphIndex {
 public:
  // What the index works through.
  class Parts {
   public:
    virtual ~Parts() = default;
    virtual std::size_t extractor_count() const = 0;
    // Runs one extractor over the node list; it adds the triplets it finds to the nodes and may
    // answer the node list to go on with (nullopt: go on with the list it was given).
    virtual std::optional<Json> run_extractor(std::size_t index, const Json& nodes) = 0;
    virtual std::size_t node_count(const Json& nodes) = 0;
    virtual Json node_text(const Json& nodes, std::size_t index) = 0;
    virtual void set_node_embedding(const Json& nodes, std::size_t index, const Json& vector) = 0;
    virtual bool has_embed_model() const = 0;
    // One vector per text, in order (the model's answer, whatever its length).
    virtual std::vector<Json> embed(const std::vector<Json>& texts) = 0;
    // Writes the nodes and the triplets found in them.
    virtual void upsert_nodes(const Json& nodes) = 0;
  };

  explicit PropertyGraphIndex(bool embed_kg_nodes) : embed_kg_nodes_(embed_kg_nodes) {}

  bool embed_kg_nodes() const { return embed_kg_nodes_; }

  // Extracts, embeds (when the index embeds its nodes, has a model and there are nodes) and
  // writes. ValueError when the model answers another number of vectors than it was given
  // texts; then nothing is written. The parts' own errors pass unchanged.
  void insert_nodes(Parts& parts, const Json& nodes) const;

 private:
  bool embed_kg_nodes_;
};

}  // namespace sorvane::platform::graph_index
