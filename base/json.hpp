#pragma once
// Open values (metadata, options, JSON files) keep member order and tell integers from reals.

#include <nlohmann/json.hpp>

namespace sorvane {
using Json = nlohmann::ordered_json;
}  // namespace sorvane
