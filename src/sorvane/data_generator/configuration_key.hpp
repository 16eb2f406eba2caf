#pragma once
// The cache key of a model configuration, shared by the generators that build model objects per
// configuration: SHA-256 (64 lower-case hex digits) of the compact JSON array [model id, system
// prompt, user prompt, retry text, hyperparameter text], where the two texts are the compact,
// key-sorted JSON of the retry settings and of the hyperparameters. All JSON is ASCII with one
// "\uXXXX" escape per UTF-16 unit, so the key equals the host's
//   sha256(json.dumps([m, s, u, json.dumps(r, sort_keys=True, separators=(",", ":")), ...],
//                     separators=(",", ":")))
// The API key is never part of it.

#include <string>
#include <string_view>

#include "base/json.hpp"

namespace sorvane::data_generator {

// TypeError ("Object of type UUID in default_hyperparameters['seed'] is not JSON serializable")
// when a value has no JSON form (an option the host gave as an object of its own travels as
// binary data holding its type name); the retry settings are named "retry_config".
std::string create_configuration_key(const std::string& model_id, const std::string& system_prompt,
                                     const std::string& user_prompt, const Json& retry_config,
                                     const Json& hyperparameters);

// The host's compact, key-sorted JSON text of a value, with the same TypeError naming it `name`.
std::string sorted_compact_json(const Json& value, std::string_view name = "the value");

}  // namespace sorvane::data_generator
