#pragma once
// Cache keys made from a source and a prefix that describes how the source was processed.

#include <string>
#include <string_view>

namespace sorvane::platform::datastore {

// SHA-256 (hexadecimal) of the source and the prefix, each preceded by its length so that no
// two different pairs share their concatenation ("ab" + "c" differs from "a" + "bc").
std::string generate_cache_key(std::string_view source, std::string_view prefix);

}  // namespace sorvane::platform::datastore
