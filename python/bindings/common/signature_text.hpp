#pragma once
// Reading the signature lines that bound functions carry in their documentation
// ("load(self, source: str, loaded_elements: Optional[list] = None, **kwargs) -> list").

#include <string>
#include <string_view>
#include <vector>

namespace sorvane::bindings {

enum class Kind { Positional, PositionalOrKeyword, KeywordOnly, VarPositional, VarKeyword };

struct Parameter {
  std::string name;
  std::string annotation;  // empty when none is written
  bool has_default = false;
  std::string default_text;  // as written, when there is a default
  Kind kind = Kind::PositionalOrKeyword;
};

std::string trimmed(std::string_view text);

// Walks `text` from `from`, calling `at(i, c, depth)` for each character outside quotes, `depth`
// counting the brackets open around it (a closing bracket counts as closed); stops at the first
// position where `at` answers true and gives it, else npos.
template <class At>
size_t scan_outside_quotes(std::string_view text, size_t from, At at) {
  int depth = 0;
  char quote = 0;
  for (size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      continue;
    }
    if (c == ')' || c == ']' || c == '}') --depth;
    if (at(i, c, depth)) return i;
    if (c == '(' || c == '[' || c == '{') ++depth;
  }
  return std::string_view::npos;
}

// Splits `text` at the separator where it is outside brackets and quotes.
std::vector<std::string> split_top_level(std::string_view text, char separator);

// The position of the bracket that closes the one opening at `open`, else npos.
size_t closing_bracket(std::string_view text, size_t open);

// The parameters of a signature "(a: int, b: str = 'x', *args, **kwargs) -> R".
std::vector<Parameter> parse_parameters(std::string_view signature);

}  // namespace sorvane::bindings
