#include "base/unspaced_script.hpp"

#include "base/utf8.hpp"

namespace sorvane::base {

bool is_unspaced_script(char32_t c) {
  return (c >= 0x2E80 && c <= 0x2FDF)      // CJK radicals, Kangxi radicals
         || (c >= 0x3001 && c <= 0x303F)   // CJK symbols and punctuation (not the ideographic space)
         || (c >= 0x3040 && c <= 0x30FF)   // hiragana, katakana
         || (c >= 0x3100 && c <= 0x312F)   // bopomofo
         || (c >= 0x31A0 && c <= 0x31FF)   // bopomofo extended, CJK strokes, katakana extensions
         || (c >= 0x3400 && c <= 0x4DBF)   // CJK ideographs, extension A
         || (c >= 0x4E00 && c <= 0x9FFF)   // CJK ideographs
         || (c >= 0xF900 && c <= 0xFAFF)   // CJK compatibility ideographs
         || (c >= 0xFE10 && c <= 0xFE1F)   // vertical forms
         || (c >= 0xFE30 && c <= 0xFE4F)   // CJK compatibility forms
         || (c >= 0xFF01 && c <= 0xFF60)   // full-width punctuation, digits and letters
         || (c >= 0xFF61 && c <= 0xFF9F)   // half-width katakana and its punctuation
         || (c >= 0x20000 && c <= 0x3134F);  // CJK ideographs, extensions B and beyond
}

namespace {

char32_t last_code_point(std::string_view text) {
  if (text.empty()) return 0;
  // Back over at most three continuation bytes to the lead byte of the last sequence.
  size_t lead = text.size() - 1;
  while (lead > 0 && text.size() - lead < 4 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
  char32_t c = 0;
  return decode_utf8(text, lead, c) == text.size() - lead ? c : 0;
}

char32_t first_code_point(std::string_view text) {
  char32_t c = 0;
  return !text.empty() && decode_utf8(text, 0, c) > 0 ? c : 0;
}

}  // namespace

bool joins_without_space(std::string_view before, std::string_view after) {
  return is_unspaced_script(last_code_point(before)) && is_unspaced_script(first_code_point(after));
}

void append_joined(std::string& out, std::string_view piece, std::string_view separator) {
  if (!out.empty() && !joins_without_space(out, piece)) out += separator;
  out += piece;
}

}  // namespace sorvane::base
