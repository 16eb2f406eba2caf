#include "sorvane/tvr_router/source_tests.hpp"

#include <array>
#include <filesystem>

#include "base/errors.hpp"

namespace sorvane::tvr_router {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The UTF-8 forms of the letters outside ASCII that a case-insensitive pattern of the host's
// engine takes for an ASCII letter: dotted and dotless I for "i", the Kelvin sign for "k" and
// the long s for "s".
std::size_t folded_letter_length(std::string_view text, char letter) {
  const auto starts = [&](std::string_view form) { return text.substr(0, form.size()) == form; };
  switch (letter) {
    case 'i': return starts("\xC4\xB0") || starts("\xC4\xB1") ? 2 : 0;
    case 'k': return starts("\xE2\x84\xAA") ? 3 : 0;
    case 's': return starts("\xC5\xBF") ? 2 : 0;
    default: return 0;
  }
}

}  // namespace

bool consume_ignoring_case(std::string_view& text, std::string_view prefix) {
  std::string_view rest = text;
  for (const char expected : prefix) {
    if (rest.empty()) return false;
    if (lower(rest.front()) == expected) {
      rest.remove_prefix(1);
      continue;
    }
    const std::size_t length = folded_letter_length(rest, expected);
    if (length == 0) return false;
    rest.remove_prefix(length);
  }
  text = rest;
  return true;
}

bool starts_with_identifier_char(std::string_view text) {
  if (text.empty()) return false;
  const char c = text.front();
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') return true;
  return folded_letter_length(text, 'i') || folded_letter_length(text, 'k') || folded_letter_length(text, 's');
}

bool is_youtube_url(std::string_view source) {
  std::string_view rest = source;
  if (!consume_ignoring_case(rest, "https://")) consume_ignoring_case(rest, "http://");
  if (!consume_ignoring_case(rest, "www.")) consume_ignoring_case(rest, "m.");
  if (!consume_ignoring_case(rest, "youtube.com") && !consume_ignoring_case(rest, "youtu.be")) return false;
  // "$" of the pattern: the end, or a line break that ends the text.
  return rest.empty() || rest.front() == '/' || rest == "\n";
}

bool is_existing_file(const std::string& source) {
  if (source.empty() || source.find('\0') != std::string::npos) return false;
  std::error_code error;
  return std::filesystem::is_regular_file(source, error);
}

std::vector<model::Element> elements_from_value(const Json& value) {
  if (value.is_array()) return model::Element::read_element_list(value);
  if (value.is_object() || value.is_string()) {
    const bool empty = value.is_object() ? value.empty() : value.get_ref<const std::string&>().empty();
    if (empty) return {};
    // The first item is a key or a character: a text, never an element dictionary.
    throw TypeError("an element must be a mapping, not str");
  }
  const char* kind = value.is_boolean() ? "bool" : value.is_number_float() ? "float" : value.is_number() ? "int" : "NoneType";
  throw TypeError(std::string("'") + kind + "' object is not iterable");
}

}  // namespace sorvane::tvr_router
