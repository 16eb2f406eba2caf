#pragma once
// Text rules that must match the host language exactly: quoted strings and shortest
// round-trip reals (they enter exception messages and cache keys, which other runs compare
// byte for byte), and what counts as white space when text is stripped.

#include <cstdint>
#include <string>
#include <string_view>

// decode_utf8, once declared here, is in utf8.hpp; kept reachable for code written against this header.
#include "base/utf8.hpp"

namespace sorvane::base {

// A string as a quoted literal: single quotes unless the text holds a single quote and no
// double quote; backslash, the enclosing quote, \t \n \r escaped; other non-printable code
// points as \xhh, \uhhhh or \Uhhhhhhhh. Invalid UTF-8 bytes are written as \xhh.
std::string quoted_literal(std::string_view utf8);

// A real in its shortest round-trip form: fixed notation with at least one digit after the
// point for decimal exponents from -4 to 15 (1.0, 0.0001), otherwise exponent notation with a
// sign and two or more exponent digits (1e-05, 1.5e+16); inf, -inf and nan.
std::string real_literal(double value);

// Whether a code point counts as printable (not a control, format, separator other than the
// plain space, private-use, surrogate or unassigned code point), by the host interpreter's
// Unicode tables (CPython 3.11: Unicode 14), so characters added later are escaped as it does.
bool is_printable(char32_t code_point);

// Whether a code point is white space as the host's str.strip() sees it.
bool is_space(char32_t code_point);

// Whether UTF-8 text is empty or white space only (invalid bytes count as text).
bool is_blank(std::string_view utf8);

// The text without white space at the start, the end or both, as the host's str.lstrip(),
// str.rstrip() and str.strip() cut it (invalid UTF-8 bytes count as text).
std::string_view lstrip_space(std::string_view utf8);
std::string_view rstrip_space(std::string_view utf8);
std::string_view strip_space(std::string_view utf8);
// Whether the text begins, resp. ends, with a white-space code point.
bool starts_with_space(std::string_view utf8);
bool ends_with_space(std::string_view utf8);

}  // namespace sorvane::base
