#include "sorvane/chunker/structured_element/chunk_relations.hpp"

namespace sorvane::chunker::structured_element {

std::array<std::pair<std::string_view, Json>, ChunkRelations::KEY_COUNT> ChunkRelations::values(size_t index) const {
  return {{{"file_id", file_id_},
           {"chunk_id", chunk_id(index + 1)},
           {"previous_chunk", index > 0 ? Json(chunk_id(index)) : Json(nullptr)},
           {"next_chunk", index + 1 < total_ ? Json(chunk_id(index + 2)) : Json(nullptr)},
           {"parent_chunk", nullptr},
           {"children_chunk", nullptr}}};
}

void ChunkRelations::apply(size_t index, model::ElementMetadata& metadata) const {
  for (auto& [key, value] : values(index)) metadata.set(std::string(key), std::move(value));
}

}  // namespace sorvane::chunker::structured_element
