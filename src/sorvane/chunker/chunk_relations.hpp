#pragma once
// The relation keys of a list of chunks: the file identifier, each chunk's identifier and its
// neighbours'. Every chunker and generator that relates chunks names them by this one rule: a
// chunk's identifier is the base, "-" and its number from 1, linked to the numbers before and
// after it; no parent, no children.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.hpp"
#include "sorvane/model/element_metadata.hpp"

namespace sorvane::chunker {

class ChunkRelations {
 public:
  static constexpr size_t KEY_COUNT = 6;
  // The keys, in the order they are set.
  static constexpr std::array<std::string_view, KEY_COUNT> KEYS = {"file_id",       "chunk_id",     "previous_chunk",
                                                                   "next_chunk",    "parent_chunk", "children_chunk"};

  // `id_base`: the identifier text every chunk identifier starts with; `total`: the chunk count.
  ChunkRelations(Json file_id, std::string id_base, size_t total)
      : file_id_(std::move(file_id)), id_base_(std::move(id_base)), total_(total) {}

  const Json& file_id() const { return file_id_; }
  size_t total() const { return total_; }

  // The numbers (from 1) of the chunk at `index` and of the chunks before and after it (0: none).
  struct Links {
    size_t number;
    size_t previous;
    size_t next;
  };
  Links links(size_t index) const { return {index + 1, index, index + 1 < total_ ? index + 2 : 0}; }

  // file_id, chunk_id, previous_chunk, next_chunk, parent_chunk and children_chunk of chunk
  // `index` (from 0), in the order they are set.
  std::array<std::pair<std::string_view, Json>, KEY_COUNT> values(size_t index) const;
  // Sets those keys on the chunk's metadata.
  void apply(size_t index, model::ElementMetadata& metadata) const;
  // The identifier of chunk `number` (from 1).
  std::string chunk_id(size_t number) const { return id_base_ + "-" + std::to_string(number); }

 private:
  Json file_id_;
  std::string id_base_;
  size_t total_;
};

}  // namespace sorvane::chunker
