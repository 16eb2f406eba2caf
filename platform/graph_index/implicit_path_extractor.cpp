/*
 * Pairs one node id with each relationship given, repeated ones included, and returns the triplets
 * as a JSON array, which is empty when there are no relationships.
 */
#include "platform/graph_index/implicit_path_extractor.hpp"

namespace sorvane::platform::graph_index {

Json ImplicitPathExtractor::triplets(const Json& node_id,
                                     const std::vector<std::pair<std::string, std::string>>& relationships) {
  Json out = Json::array();
  for (const auto& [relation, other] : relationships)
    out.push_back(Json::array({Json::array({node_id, CHUNK_LABEL}), relation, Json::array({other, CHUNK_LABEL})}));
  return out;
}

}  // namespace sorvane::platform::graph_index
