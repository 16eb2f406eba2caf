/*
 * Compares the option names a caller provides with the names a parameter list declares. Validation
 * refuses names that no receiver declares, unless a receiver takes **kwargs; filtering then checks
 * the required names and keeps the declared ones. The sets are plain vectors searched from the
 * front, and names enter them through add, which drops repeats.
 */
#include "sorvane/indexer/vector/utils/vector_db_utils.hpp"

#include <algorithm>

#include "base/errors.hpp"
#include "base/python_text.hpp"

namespace sorvane::indexer::vector::utils {

namespace {

bool contains(const NameSet& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

void add(NameSet& names, const std::string& name) {
  if (!contains(names, name)) names.push_back(name);
}

// The result keeps the order of `left`, so an error message lists the names as the caller gave
// them.
NameSet difference(const NameSet& left, const NameSet& right) {
  NameSet out;
  for (const auto& name : left)
    if (!contains(right, name)) add(out, name);
  return out;
}

}  // namespace

// Variadic parameters stay in the answer under their own names; required_params is what leaves
// them out.
NameSet valid_params_of(const ParameterList& parameters, bool exclude_self) {
  NameSet names;
  for (const auto& parameter : parameters)
    if (!(exclude_self && parameter.name == "self")) add(names, parameter.name);
  return names;
}

SignatureAnalysis analyze_signature(const ParameterList& parameters) {
  SignatureAnalysis analysis;
  analysis.accepts_var_keyword = std::any_of(parameters.begin(), parameters.end(), [](const Parameter& parameter) {
    return parameter.kind == ParameterKind::VarKeyword;
  });
  analysis.valid_params = valid_params_of(parameters, true);
  return analysis;
}

NameSet required_params(const ParameterList& parameters, const NameSet& valid_params) {
  NameSet names;
  for (const auto& parameter : parameters) {
    // Going through valid_params keeps an excluded "self" from being demanded as an option.
    if (!contains(valid_params, parameter.name) || parameter.has_default) continue;
    if (parameter.kind == ParameterKind::VarPositional || parameter.kind == ParameterKind::VarKeyword) continue;
    add(names, parameter.name);
  }
  return names;
}

std::string format_name_set(const NameSet& names) {
  if (names.empty()) return "set()";
  std::string out = "{";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += sorvane::base::quoted_literal(names[i]);
  }
  return out + "}";
}

bool validate_embedding_kwargs(const std::string& class_name, const ParameterList& constructor,
                               const NameSet& provided) {
  const auto analysis = analyze_signature(constructor);
  if (analysis.accepts_var_keyword) return true;
  const NameSet extra = difference(provided, analysis.valid_params);
  if (!extra.empty())
    throw ValueError("Invalid parameters for " + class_name + ": " + format_name_set(extra) +
                     ". Valid parameters are: " + format_name_set(analysis.valid_params));
  return false;
}

bool validate_datastore_kwargs(const std::string& class_name, const ParameterList& constructor,
                               const ParameterList& with_vector, const NameSet& provided) {
  const auto store = analyze_signature(constructor);
  const auto vector = analyze_signature(with_vector);
  // One **kwargs is enough to skip the check for both lists, since an unknown name could be meant
  // for that receiver.
  if (store.accepts_var_keyword || vector.accepts_var_keyword) return true;
  NameSet all_valid = store.valid_params;
  // A name is accepted when either receiver declares it; the two lists stay apart for the message.
  for (const auto& name : vector.valid_params) add(all_valid, name);
  const NameSet extra = difference(provided, all_valid);
  if (!extra.empty())
    throw ValueError("Invalid parameters for " + class_name + " or with_vector(): " + format_name_set(extra) +
                     ". Valid parameters for datastore class: " + format_name_set(store.valid_params) +
                     ". Valid parameters for with_vector(): " + format_name_set(vector.valid_params));
  return false;
}

// With parameters url (required) and size (default), provided {url, color} gives {url}: color is
// dropped without an error. Provided {color} raises for the missing url before anything is kept. A
// **kwargs parameter does not widen the answer, as undeclared names are still dropped.
NameSet filter_names_by_signature(const ParameterList& parameters, bool exclude_self, const NameSet& provided) {
  const NameSet valid = valid_params_of(parameters, exclude_self);
  const NameSet required = required_params(parameters, valid);
  const NameSet missing = difference(required, provided);
  if (!missing.empty())
    throw ValueError("Missing required parameters: " + format_name_set(missing) +
                     ". Required parameters: " + format_name_set(required) + ", Provided: " + format_name_set(provided));
  NameSet kept;
  for (const auto& name : provided)
    if (contains(valid, name)) add(kept, name);
  return kept;
}

}  // namespace sorvane::indexer::vector::utils
