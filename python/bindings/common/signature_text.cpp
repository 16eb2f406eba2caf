/*
 * Reads the text of a Python signature into parameters, each with its name, annotation, default
 * and kind. The text between the first '(' and its matching bracket is cut at top-level commas,
 * and the pieces are read from left to right because a "/" or "*" changes the kind of its
 * neighbours. Text without a complete bracketed list gives no parameters.
 */
#include "common/signature_text.hpp"

namespace sorvane::bindings {

// Strips spaces only; tabs and newlines stay.
std::string trimmed(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && text[begin] == ' ') ++begin;
  while (end > begin && text[end - 1] == ' ') --end;
  return std::string(text.substr(begin, end - begin));
}

std::vector<std::string> split_top_level(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  scan_outside_quotes(text, 0, [&](size_t i, char c, int depth) {
    if (c == separator && depth == 0) {
      parts.push_back(trimmed(text.substr(start, i - start)));
      start = i + 1;
    }
    return false;
  });
  std::string last = trimmed(text.substr(start));
  // An empty last piece counts only after a separator: "" gives no parts, while "a," gives "a" and
  // "".
  if (!last.empty() || !parts.empty()) parts.push_back(std::move(last));
  return parts;
}

size_t closing_bracket(std::string_view text, size_t open) {
  return scan_outside_quotes(text, open, [](size_t, char c, int depth) {
    return depth == 0 && (c == ')' || c == ']' || c == '}');
  });
}

std::vector<Parameter> parse_parameters(std::string_view signature) {
  std::vector<Parameter> out;
  const size_t open = signature.find('(');
  if (open == std::string_view::npos) return out;
  const size_t close = closing_bracket(signature, open);
  if (close == std::string_view::npos) return out;
  Kind kind = Kind::PositionalOrKeyword;
  for (const std::string& part : split_top_level(signature.substr(open + 1, close - open - 1), ',')) {
    if (part.empty()) continue;
    if (part == "/") {
      // The marker acts backwards: in "a, /, b" the stored a becomes Positional, and b stays
      // PositionalOrKeyword.
      for (auto& earlier : out)
        if (earlier.kind == Kind::PositionalOrKeyword) earlier.kind = Kind::Positional;
      continue;
    }
    if (part == "*") {
      kind = Kind::KeywordOnly;
      continue;
    }
    Parameter parameter;
    // The first '=' outside brackets and quotes ends the declaration; the default may hold more.
    const size_t equals =
        scan_outside_quotes(part, 0, [](size_t, char c, int depth) { return c == '=' && depth == 0; });
    parameter.has_default = equals != std::string::npos;
    if (parameter.has_default) parameter.default_text = trimmed(std::string_view(part).substr(equals + 1));
    const std::string declaration = parameter.has_default ? part.substr(0, equals) : part;
    const size_t colon = declaration.find(':');
    // Without a colon the count is npos, so the whole declaration is the name.
    parameter.name = trimmed(std::string_view(declaration).substr(0, colon));
    if (colon != std::string::npos) parameter.annotation = trimmed(std::string_view(declaration).substr(colon + 1));
    // Tested before the single '*', which would also match "**kwargs" and leave the name
    // "*kwargs".
    if (parameter.name.rfind("**", 0) == 0) {
      parameter.kind = Kind::VarKeyword;
      parameter.name.erase(0, 2);
    } else if (parameter.name.rfind('*', 0) == 0) {
      parameter.kind = Kind::VarPositional;
      parameter.name.erase(0, 1);
      // Parameters after "*args" can only be given by name, as after a bare "*".
      kind = Kind::KeywordOnly;
    } else {
      parameter.kind = kind;
    }
    out.push_back(std::move(parameter));
  }
  return out;
}

}  // namespace sorvane::bindings
