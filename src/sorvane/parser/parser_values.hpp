#pragma once
// How the parsers read metadata values: numbers as the host compares them, text lengths in
// code points, and names of value types for error messages.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace sorvane::parser {

// The value as a number when it is one (integers, reals and truth values, which the host
// compares as 1 and 0); false for everything else.
bool number_value(const Json& value, double& out);

// The length of UTF-8 text in code points.
size_t code_point_count(std::string_view utf8);

// The host's type name of an option value; an option without a JSON form arrives as binary
// data holding its type name (see BaseParser::parse).
std::string host_type_name_of_option(const Json& value);

// The text with leading and trailing white space (as the host's str.strip() sees it) removed.
std::string_view strip_white_space(std::string_view utf8);

}  // namespace sorvane::parser
