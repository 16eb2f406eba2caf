/*
 * Builds a chunk's six relation keys from its index and the total, then moves them into its
 * metadata.
 */
#include "sorvane/chunker/structured_element/chunk_relations.hpp"

namespace sorvane::chunker::structured_element {

std::array<std::pair<std::string_view, Json>, ChunkRelations::KEY_COUNT> ChunkRelations::values(size_t index) const {
  // Numbers start at 1, so the previous chunk's number equals `index`: index 2 of 3 gives 3, 2 and
  // null.
  return {{{KEYS[0], file_id_},
           {KEYS[1], chunk_id(index + 1)},
           {KEYS[2], index > 0 ? Json(chunk_id(index)) : Json(nullptr)},
           {KEYS[3], index + 1 < total_ ? Json(chunk_id(index + 2)) : Json(nullptr)},
           {KEYS[4], nullptr},
           {KEYS[5], nullptr}}};
}

void ChunkRelations::apply(size_t index, model::ElementMetadata& metadata) const {
  for (auto& [key, value] : values(index)) metadata.set(std::string(key), std::move(value));
}

}  // namespace sorvane::chunker::structured_element
