#pragma once
// A node as an index hands it to its property graph store, and the writing of such nodes: each
// becomes one chunk with the triplets its extractors found in it.

#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "platform/graph_index/property_graph.hpp"

namespace sorvane::platform::graph_index {

struct IndexNode {
  std::string id;
  std::string text;
  Json metadata = Json::object();
  std::optional<std::string> ref_doc_id;           // the document the node came from
  std::optional<std::vector<double>> embedding;    // none when the node was not embedded
  // Each an array [subject, relation, object]; an entity is its name, or [name, type] with
  // the type text or null.
  Json triplets = Json::array();

  // The chunk the store keeps for the node.
  ChunkNode chunk() const;
  // The node's triplets. ValueError for a triplet or an entity pair of another length,
  // TypeError for one that is no array, or a name, type or relation that is not text.
  std::vector<Triplet> read_triplets() const;

  // Reads every node's chunk and triplets first, then writes them in order: a node of the
  // wrong shape leaves the store untouched.
  static void upsert(PropertyGraphStore& store, const std::vector<IndexNode>& nodes);
};

}  // namespace sorvane::platform::graph_index
