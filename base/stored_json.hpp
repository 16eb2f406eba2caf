#pragma once
// Values a store keeps as JSON text: written and read as the host's json module does, so
// that integers beyond 64 bits come back with all their digits.

#include <string>
#include <string_view>

#include "base/json.hpp"

namespace sorvane::base {

// The JSON text of a value to store. ValueError naming `what` for a value whose text is not
// UTF-8 (a lone surrogate) or a real that is not finite, which could be written but not read
// back; TypeError for a value without a JSON form (an object of the caller held by handle).
std::string stored_json_text(const Json& value, std::string_view what);

// A stored value read back; ValueError for text that is not JSON.
Json stored_json_value(std::string_view text);

}  // namespace sorvane::base
