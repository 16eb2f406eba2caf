#include "sorvane/parser/parser_values.hpp"

#include <cstdint>
#include <optional>

#include "base/json_values.hpp"
#include "base/python_text.hpp"
#include "base/utf8.hpp"

namespace sorvane::parser {

bool number_value(const Json& value, double& out) {
  if (value.is_boolean()) {
    out = value.get<bool>() ? 1.0 : 0.0;
    return true;
  }
  // An integer of any size: one beyond a real is an infinity of its sign, so a huge limit is
  // no limit.
  const std::optional<double> real = real_number(value);
  if (!real) return false;
  out = *real;
  return true;
}

size_t code_point_count(std::string_view utf8) {
  size_t count = 0;
  for (unsigned char byte : utf8) count += (byte & 0xC0) != 0x80;
  return count;
}

std::string host_type_name_of_option(const Json& value) {
  if (value.is_binary() && !value.get_binary().has_subtype()) {
    const auto& bytes = value.get_binary();
    return std::string(bytes.begin(), bytes.end());
  }
  return host_type_name(value);
}

std::string_view strip_white_space(std::string_view utf8) {
  size_t start = 0;
  while (start < utf8.size()) {
    char32_t code_point = 0;
    const size_t length = base::decode_utf8(utf8, start, code_point);
    if (length == 0 || !base::is_space(code_point)) break;
    start += length;
  }
  size_t end = utf8.size();
  while (end > start) {
    // Step back to the start of the last sequence.
    size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(utf8[begin]) & 0xC0) == 0x80) --begin;
    char32_t code_point = 0;
    const size_t length = base::decode_utf8(utf8, begin, code_point);
    if (length != end - begin || !base::is_space(code_point)) break;
    end = begin;
  }
  return utf8.substr(start, end - start);
}

}  // namespace sorvane::parser
