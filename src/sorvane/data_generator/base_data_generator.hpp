#pragma once
// The data generator contract: the element list of one chunked document in, the same list
// enriched (more metadata, or changed text) out, same length and same order.

#include "sorvane/common/step_table.hpp"

#include <optional>

#include "base/json.hpp"
#include "sorvane/common/host_overrides.hpp"

namespace sorvane::data_generator {

// The operation of a data generator that a subclass implements or replaces.
enum class BaseDataGeneratorStep : size_t { kGenerate, kCount };
constexpr common::StepNames<BaseDataGeneratorStep> step_names(BaseDataGeneratorStep) {
  return {{BaseDataGeneratorStep::kGenerate, "generate"}};
}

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
