#pragma once
// Random (version 4) UUIDs from the system's cryptographic random source.

#include <string>

namespace sorvane::base {

// 36 characters: lower-case hex digits in groups of 8-4-4-4-12, version 4, RFC 4122 variant.
std::string uuid4();

}  // namespace sorvane::base
