#pragma once
// The data generator contract: the element list of one chunked document in, the same list
// enriched (more metadata, or changed text) out, same length and same order.

#include "sorvane/common/step_table.hpp"

#include <optional>

#include "base/json.hpp"

namespace sorvane::data_generator {

class BaseDataGenerator : public common::StepOwner {
 public:
  virtual ~BaseDataGenerator() = default;

  // `elements` is an element list in dictionary form and is never modified; `options` is an
  // object of named options, of which each generator reads the ones it knows. std::nullopt
  // means "the input list itself is the result": a generator that has nothing to do hands the
  // caller's list back untouched instead of a converted copy.
  virtual std::optional<Json> generate(const Json& elements, const Json& options) = 0;
};

}  // namespace sorvane::data_generator

namespace sorvane::common {

// A host's subclass gives its own generate; its answer is always a list of its own.
template <>
inline constexpr auto kStepTable<data_generator::BaseDataGenerator> =
    step_table(step<&data_generator::BaseDataGenerator::generate>("generate", {"elements", "options"}));

}  // namespace sorvane::common
