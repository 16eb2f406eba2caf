/*
 * Fills "{name}" placeholders in a single left-to-right scan that copies the stretches between
 * them in bulk.
 */
#include "platform/inference/prompt_builder.hpp"

namespace sorvane::platform::inference {

namespace {

// Only ASCII counts; "a1" can be a name, "1a" cannot.
bool identifier_char(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  return letter || (!first && c >= '0' && c <= '9');
}

}  // namespace

std::string fill_template(std::string_view template_text, const std::map<std::string, std::string, std::less<>>& values) {
  std::string out;
  out.reserve(template_text.size());
  size_t i = 0;
  while (i < template_text.size()) {
    const size_t open = template_text.find('{', i);
    if (open == std::string_view::npos) break;
    out.append(template_text.substr(i, open - i));
    size_t end = open + 1;
    while (end < template_text.size() && identifier_char(template_text[end], end == open + 1)) ++end;
    if (end > open + 1 && end < template_text.size() && template_text[end] == '}') {
      const auto found = values.find(template_text.substr(open + 1, end - open - 1));
      if (found != values.end()) {
        out += found->second;
        i = end + 1;
        continue;
      }
    }
    // Only the brace is consumed here, so the scan resumes right behind it: in "{{a}" the first
    // brace is copied and "{a}" is still filled.
    out += '{';
    i = open + 1;
  }
  // The scan has met no further brace, so the rest is plain text.
  if (i < template_text.size()) out.append(template_text.substr(i));
  return out;
}

}  // namespace sorvane::platform::inference
