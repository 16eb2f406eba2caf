#pragma once
// Base64 text of bytes: the standard alphabet of RFC 4648, padded, on one line.

#include <string>
#include <string_view>

namespace sorvane::utils {

std::string base64_encode(std::string_view bytes);

}  // namespace sorvane::utils
