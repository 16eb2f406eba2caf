#pragma once
// The name checks of the data store factory. Each receiving constructor or operation is known
// by its parameter list; the factory refuses option names that no receiver takes, refuses
// options that leave a required parameter unset, and hands every receiver only the names it
// declares. The same list type describes native classes (declared tables) and host classes
// (read from their signatures).

#include <string>
#include <vector>

namespace sorvane::indexer::vector::utils {

enum class ParameterKind { PositionalOnly, PositionalOrKeyword, VarPositional, KeywordOnly, VarKeyword };

struct Parameter {
  std::string name;
  ParameterKind kind = ParameterKind::PositionalOrKeyword;
  bool has_default = false;
};

using ParameterList = std::vector<Parameter>;

// Names in first-seen order without repeats; the order only makes messages stable.
using NameSet = std::vector<std::string>;

struct SignatureAnalysis {
  bool accepts_var_keyword = false;
  NameSet valid_params;  // every parameter name but "self"
};

SignatureAnalysis analyze_signature(const ParameterList& parameters);

// The accepted names: all parameter names, less "self" when `exclude_self`.
NameSet valid_params_of(const ParameterList& parameters, bool exclude_self);

// Accepted names without a default that are not variadic.
NameSet required_params(const ParameterList& parameters, const NameSet& valid_params);

// "{'a', 'b'}", or "set()" when empty.
std::string format_name_set(const NameSet& names);

// Raises ValueError("Invalid parameters for <class>: ... Valid parameters are: ...") when a
// provided name is not accepted; nothing when the constructor takes **kwargs.
// Returns whether the check was skipped for **kwargs (the caller logs that).
bool validate_embedding_kwargs(const std::string& class_name, const ParameterList& constructor,
                               const NameSet& provided);

// The same for a data store: names accepted by its constructor or its with_vector (whose list
// may carry "self"); skipped when either takes **kwargs.
bool validate_datastore_kwargs(const std::string& class_name, const ParameterList& constructor,
                               const ParameterList& with_vector, const NameSet& provided);

// The provided names that `parameters` accepts, in the order provided; raises
// ValueError("Missing required parameters: ...") when a required one is absent.
NameSet filter_names_by_signature(const ParameterList& parameters, bool exclude_self, const NameSet& provided);

}  // namespace sorvane::indexer::vector::utils
