/*
 * Hashes a model configuration into a key in two rounds of JSON: the settings become key-sorted
 * text first, so the order of their keys does not matter.
 */
#include "sorvane/data_generator/configuration_key.hpp"

#include "base/json_values.hpp"
#include "base/hashing.hpp"
#include "base/python_json.hpp"

namespace sorvane::data_generator {

std::string sorted_compact_json(const Json& value, std::string_view name) {
  require_json_form(value, name);
  return base::python_json_dumps_compact(value, true);
}

std::string create_configuration_key(const std::string& model_id, const std::string& system_prompt,
                                     const std::string& user_prompt, const Json& retry_config,
                                     const Json& hyperparameters) {
  // The array keeps the fields apart: "ab", "c" and "a", "bc" join to the same letters but give
  // different text to hash.
  const Json combined = Json::array({model_id, system_prompt, user_prompt, sorted_compact_json(retry_config, "retry_config"),
                                     sorted_compact_json(hyperparameters, "default_hyperparameters")});
  return base::sha256_hex(base::python_json_dumps_compact(combined, false));
}

}  // namespace sorvane::data_generator
