#include "sorvane/data_generator/configuration_key.hpp"

#include "base/errors.hpp"
#include "base/json_values.hpp"
#include "base/hashing.hpp"
#include "base/python_json.hpp"

namespace sorvane::data_generator {

namespace {

void require_json_form(const Json& value) {
  if (value.is_binary() && !is_big_integer(value)) {
    const auto& name = value.get_binary();
    throw TypeError("Object of type " +
                    (name.has_subtype() ? host_type_name(value) : std::string(name.begin(), name.end())) +
                    " is not JSON serializable");
  }
  if (value.is_structured())
    for (const auto& item : value) require_json_form(item);
}

}  // namespace

std::string sorted_compact_json(const Json& value) {
  require_json_form(value);
  return base::python_json_dumps_compact(value, true);
}

std::string create_configuration_key(const std::string& model_id, const std::string& system_prompt,
                                     const std::string& user_prompt, const Json& retry_config,
                                     const Json& hyperparameters) {
  const Json combined = Json::array(
      {model_id, system_prompt, user_prompt, sorted_compact_json(retry_config), sorted_compact_json(hyperparameters)});
  return base::sha256_hex(base::python_json_dumps_compact(combined, false));
}

}  // namespace sorvane::data_generator
