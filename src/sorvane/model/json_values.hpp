#pragma once
// How the host sees a JSON value once converted: its truth value and the name of its type.

#include <string>

#include "sorvane/model/json.hpp"

namespace sorvane {

// The host's truth value: null, false, zero, empty text, empty lists, objects and bytes are
// false; everything else (NaN included) is true.
bool is_truthy(const Json& value);

// The host's type name of the value: "NoneType", "bool", "int", "float", "str", "list", "dict",
// and "bytes" for binary data.
std::string host_type_name(const Json& value);

}  // namespace sorvane
