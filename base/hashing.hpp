#pragma once
// SHA-256 digests as lower-case hexadecimal text.

#include <string>
#include <string_view>

namespace sorvane::base {

std::string sha256_hex(std::string_view bytes);

}  // namespace sorvane::base
