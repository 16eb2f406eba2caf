/*
 * Decides from a number format whether a stored number reads as a plain number, a date or an
 * elapsed time. The code is cut to its first section and scanned character by character, skipping
 * whatever is literal text or a bracketed directive. Built-in ids are first turned into their code
 * through a table and then go through the same scan.
 */
#include "platform/ooxml/number_format.hpp"

#include <string>
#include <utility>

namespace sorvane::platform::ooxml {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// "[h]", "[hh]", "[mm]", "[s]" ...: one letter h, m or s repeated, in brackets.
bool is_elapsed_bracket(std::string_view inside) {
  if (inside.empty()) return false;
  const char first = lower(inside.front());
  if (first != 'h' && first != 'm' && first != 's') return false;
  // Mixed content fails: "[hh]" passes, "[h:mm]" does not.
  for (char c : inside)
    if (lower(c) != first) return false;
  return true;
}

std::string_view first_section(std::string_view code) {
  // Quotes are tracked so that a literal semicolon does not end the section: 0";"0;0 yields 0";"0.
  bool quoted = false;
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (quoted) {
      if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;  // the next character is taken literally
    } else if (c == ';') {
      return code.substr(0, i);
    }
  }
  return code;
}

constexpr std::pair<int, std::string_view> kBuiltins[] = {
    {0, "General"},
    {1, "0"},
    {2, "0.00"},
    {3, "#,##0"},
    {4, "#,##0.00"},
    {9, "0%"},
    {10, "0.00%"},
    {11, "0.00E+00"},
    {12, "# ?/?"},
    {13, "# ?\?/??"},
    {14, "mm-dd-yy"},
    {15, "d-mmm-yy"},
    {16, "d-mmm"},
    {17, "mmm-yy"},
    {18, "h:mm AM/PM"},
    {19, "h:mm:ss AM/PM"},
    {20, "h:mm"},
    {21, "h:mm:ss"},
    {22, "m/d/yy h:mm"},
    {37, "#,##0 ;(#,##0)"},
    {38, "#,##0 ;[Red](#,##0)"},
    {39, "#,##0.00;(#,##0.00)"},
    {40, "#,##0.00;[Red](#,##0.00)"},
    {45, "mm:ss"},
    {46, "[h]:mm:ss"},
    {47, "mmss.0"},
    {48, "##0.0E+0"},
    {49, "@"},
};

}  // namespace

NumberFormatKind classify_number_format(std::string_view code) {
  const std::string_view section = first_section(code);
  bool date = false;
  for (size_t i = 0; i < section.size(); ++i) {
    const char c = section[i];
    if (c == '"') {
      const size_t close = section.find('"', i + 1);
      // An unclosed quote or bracket ends the scan, and the letters seen so far decide.
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == '[') {
      const size_t close = section.find(']', i + 1);
      if (close == std::string_view::npos) break;
      // Returns at once, even after a date letter, so "d [h]:mm" is Elapsed. Any other bracket is
      // skipped whole; otherwise the "d" in "[Red]0" would make it a date.
      if (is_elapsed_bracket(section.substr(i + 1, close - i - 1))) return NumberFormatKind::Elapsed;
      i = close;
    } else {
      const char l = lower(c);
      // Noted but not returned yet, since an elapsed bracket may still follow.
      if (l == 'd' || l == 'm' || l == 'y' || l == 'h' || l == 's') date = true;
    }
  }
  return date ? NumberFormatKind::Date : NumberFormatKind::General;
}

std::optional<std::string_view> builtin_number_format(int id) {
  // The returned view points at a string literal, so it stays valid for the whole run.
  for (const auto& [builtin_id, code] : kBuiltins)
    if (builtin_id == id) return code;
  return std::nullopt;
}

NumberFormatKind builtin_number_format_kind(int id) {
  const auto code = builtin_number_format(id);
  // Id 46 gives "[h]:mm:ss" and so Elapsed, 14 gives Date, and 5, which has no entry, gives
  // General.
  return code ? classify_number_format(*code) : NumberFormatKind::General;
}

}  // namespace sorvane::platform::ooxml
