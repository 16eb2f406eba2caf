#pragma once
// The triplets that text nodes state themselves: a node that names related nodes (its
// relationships, relation -> the other node's id) relates to each of them as one chunk to another.

#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace sorvane::platform::graph_index {

class ImplicitPathExtractor {
 public:
  static constexpr const char* CHUNK_LABEL = "Chunk";

  // One triplet [[node_id, "Chunk"], relation, [other id, "Chunk"]] per relationship, in the
  // order given. `node_id` is passed on as it is.
  static Json triplets(const Json& node_id, const std::vector<std::pair<std::string, std::string>>& relationships);
};

}  // namespace sorvane::platform::graph_index
