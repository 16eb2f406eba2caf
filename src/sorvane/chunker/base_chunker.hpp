#pragma once
// The chunker contract: an element list in, its retrieval chunks out, as an element list.

#include "sorvane/common/step_table.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace sorvane::chunker {

class BaseChunker : public common::StepOwner {
 public:
  virtual ~BaseChunker() = default;

  // `elements` is an element list in dictionary form and is never modified; `options` is an
  // object of named options, of which each chunker reads the ones it knows. A chunker holding
  // another runs it through the step `chunk` (the table below), so a host's subclass is called.
  virtual Json chunk(const Json& elements, const Json& options) = 0;

  // The text form of a setting that a chunker holding this one writes into its chunk
  // identifiers ("chunk_size", "chunk_overlap", "table_format"); nullopt when this chunker has
  // no such setting.
  virtual std::optional<std::string> setting_text(std::string_view name) const {
    (void)name;
    return std::nullopt;
  }
};

}  // namespace sorvane::chunker

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<chunker::BaseChunker> =
    step_table(step<&chunker::BaseChunker::chunk>("chunk", {"elements", "options"}));

}  // namespace sorvane::common
