#include "sorvane/tvr_router/source_tests.hpp"

#include <array>
#include <filesystem>

#include "base/errors.hpp"

namespace sorvane::tvr_router {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Consumes `prefix` (lower case) from the front of `text` without regard to ASCII case.
bool consume(std::string_view& text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (lower(text[i]) != prefix[i]) return false;
  text.remove_prefix(prefix.size());
  return true;
}

}  // namespace

bool is_youtube_url(std::string_view source) {
  std::string_view rest = source;
  if (!consume(rest, "https://")) consume(rest, "http://");
  if (!consume(rest, "www.")) consume(rest, "m.");
  if (!consume(rest, "youtube.com") && !consume(rest, "youtu.be")) return false;
  return rest.empty() || rest.front() == '/';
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
