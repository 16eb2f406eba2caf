#pragma once
// Text helpers of the HTML loaders.

#include <optional>
#include <string>
#include <string_view>

namespace sorvane::loader::html::utils {

class StringUtils {
 public:
  // Every run of white space (any Unicode white space, the no-break space included) made one
  // blank, and the ends trimmed; null gives "".
  static std::string clean_text(std::optional<std::string_view> text);
  // The name without the part from its last "." on; unchanged without a ".".
  static std::string remove_extension(std::string_view file_name);
  // `text` + " " + `new_char`, keeping one final line break at the end.
  static std::string append_character(std::string_view text, std::string_view new_char);
};

// The text without white space at either end (any Unicode white space).
std::string_view strip_space(std::string_view text);
// Removes white space from the end of `text` in place.
void rstrip_space(std::string& text);

}  // namespace sorvane::loader::html::utils
