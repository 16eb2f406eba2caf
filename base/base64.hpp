#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks), the form media content
// travels in.

#include <string>
#include <string_view>

namespace sorvane::base {

std::string base64_encode(std::string_view bytes);

// Decodes base64 text leniently, as content pasted from documents needs: characters outside
// the alphabet (line breaks, blanks) are skipped and decoding ends at the padding that
// completes a group. A last group of one character, or one without its padding, raises
// ValueError.
std::string base64_decode(std::string_view text);

}  // namespace sorvane::base
