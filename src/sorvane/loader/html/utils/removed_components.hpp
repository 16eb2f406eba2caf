#pragma once
// The rules by which the HTML loaders drop whole components of a page (an element with all it
// holds): tag names, single class names and whole class attribute values. A host replaces the
// three lists by deriving its own rules.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/common/host_overrides.hpp"

namespace sorvane::loader::html::utils {

// The three lists, which a host's rules replace; the removal test asks for them.
enum class RemovedComponentsStep : size_t { kGetPartialClass, kGetFullClass, kGetHtmlTags, kCount };
constexpr common::StepNames<RemovedComponentsStep> step_names(RemovedComponentsStep) {
  using Step = RemovedComponentsStep;
  return {{Step::kGetPartialClass, "get_partial_class"},
          {Step::kGetFullClass, "get_full_class"},
          {Step::kGetHtmlTags, "get_html_tags"}};
}

class RemovedComponents {
 public:
  virtual ~RemovedComponents() = default;

  // Single class names; an element is dropped when one of its class names is listed.
  virtual std::vector<std::string> get_partial_class() const { return {}; }
  // Whole class attribute values, compared character for character.
  virtual std::vector<std::string> get_full_class() const { return {}; }
  // Tag names (lower case, as the parser reports them).
  virtual std::vector<std::string> get_html_tags() const { return {std::string(kScript), std::string(kStyle)}; }

  // The tags the default rules drop.
  static constexpr std::string_view kScript = "script";
  static constexpr std::string_view kStyle = "style";

  // Whether an element with this tag and class attribute is dropped; nothing is dropped
  // without rules. The lists are asked in the order tags, partial classes, full classes (the
  // last only when the partial test fails).
  static bool is_removed_component(std::optional<std::string_view> tag, std::optional<std::string_view> class_,
                                   const RemovedComponents* removed_components);
  // Whether an entry of `check_list` equals one of the white-space separated tokens of `message`.
  static bool check_list_in_substring(std::string_view message, const std::vector<std::string>& check_list);
};

}  // namespace sorvane::loader::html::utils
