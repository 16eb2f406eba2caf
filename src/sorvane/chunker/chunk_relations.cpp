/*
 * Turns a chunk's index into its six relation keys and writes them onto that chunk's metadata.
 */
#include "sorvane/chunker/chunk_relations.hpp"

namespace sorvane::chunker {

std::array<std::pair<std::string_view, Json>, ChunkRelations::KEY_COUNT> ChunkRelations::values(size_t index) const {
  const Links link = links(index);
  // Number 0 means no neighbour and becomes null: index 0 of 3 gives the base with "-1", null,
  // then "-2".
  return {{{KEYS[0], file_id_},
           {KEYS[1], chunk_id(link.number)},
           {KEYS[2], link.previous ? Json(chunk_id(link.previous)) : Json(nullptr)},
           {KEYS[3], link.next ? Json(chunk_id(link.next)) : Json(nullptr)},
           {KEYS[4], nullptr},
           {KEYS[5], nullptr}}};
}

void ChunkRelations::apply(size_t index, model::ElementMetadata& metadata) const {
  for (auto& [key, value] : values(index)) metadata.set(std::string(key), std::move(value));
}

}  // namespace sorvane::chunker
