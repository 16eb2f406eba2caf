/*
 * Turns a CMap program into a table from character code to UTF-8 text, in one pass over the
 * lexer's tokens. Keywords switch the section, strings gather as operands until an entry is
 * complete, and each finished entry is converted and stored through add. Ranges are expanded code
 * by code, with spread_ limiting the work over the whole program and MAX_CODES the size of the
 * table. All reading happens in the constructor; later lookups change nothing.
 */
#include "platform/pdf_layout/to_unicode_map.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/pdf_layout/content_lexer.hpp"
#include "base/utf8.hpp"

namespace sorvane::platform::pdf_layout {

namespace {

constexpr char32_t REPLACEMENT = U'\uFFFD';

// Checks only the token's kind and length; at most 4 bytes keeps code_value within 32 bits.
bool is_hex_code(const ContentToken& token) {
  return token.kind == ContentToken::Kind::String && !token.text.empty() && token.text.size() <= 4;
}

uint32_t code_value(const std::string& bytes) {
  uint32_t value = 0;
  // The bytes 01 41 give 0x0141 = 321; without the unsigned cast a byte from 0x80 up could be
  // sign-extended and spoil the higher bits.
  for (char c : bytes) value = (value << 8) | static_cast<unsigned char>(c);
  return value;
}

// The text `offset` codes after `utf16`: its last bytes (up to four) count up as one number,
// carrying into nothing beyond them.
std::string advanced(const std::string& utf16, uint32_t offset) {
  if (offset == 0 || utf16.empty()) return utf16;
  std::string out = utf16;
  const size_t tail = std::min<size_t>(4, out.size());
  uint64_t value = 0;
  for (size_t i = out.size() - tail; i < out.size(); ++i) value = (value << 8) | static_cast<unsigned char>(out[i]);
  // 00 41 with offset 2 becomes 00 43, and 00 FF with offset 1 becomes 01 00; four bytes let the
  // count run through a whole surrogate pair.
  value += offset;
  for (size_t i = out.size(); i-- > out.size() - tail;) {
    out[i] = static_cast<char>(value & 0xFF);
    value >>= 8;
  }
  return out;
}

}  // namespace

std::string utf16be_to_utf8(std::string_view utf16) {
  std::string out;
  if (utf16.size() == 1) {
    base::append_utf8(out, static_cast<unsigned char>(utf16[0]));
    return out;
  }
  auto unit = [&](size_t i) {
    return static_cast<char32_t>((static_cast<unsigned char>(utf16[i]) << 8) | static_cast<unsigned char>(utf16[i + 1]));
  };
  size_t i = 0;
  for (; i + 1 < utf16.size(); i += 2) {
    const char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < utf16.size()) {
      const char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        base::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        // Together with the loop's own step this skips both halves of the pair.
        i += 2;
        continue;
      }
    }
    base::append_utf8(out, u >= 0xD800 && u <= 0xDFFF ? REPLACEMENT : u);
  }
  if (i < utf16.size()) base::append_utf8(out, REPLACEMENT);
  return out;
}

void ToUnicodeMap::add(uint32_t code, std::string utf8) {
  auto it = texts_.find(code);
  // Replacing a text needs no room, so it works in a full map too, whereas a new code is then
  // dropped.
  if (it != texts_.end()) {
    it->second = std::move(utf8);
  } else if (texts_.size() < MAX_CODES) {
    texts_.emplace(code, std::move(utf8));
  }
}

ToUnicodeMap::ToUnicodeMap(std::string_view program) {
  enum class Section { None, Chars, Ranges };
  Section section = Section::None;
  // The operands of the entry being read: codes and a text, or an array of texts.
  std::vector<ContentToken> operands;
  bool in_array = false;
  std::vector<std::string> array;
  ContentLexer lexer(program);
  for (ContentToken token = lexer.next(); token.kind != ContentToken::Kind::End; token = lexer.next()) {
    if (token.kind == ContentToken::Kind::Keyword) {
      if (token.text == "beginbfchar") section = Section::Chars;
      else if (token.text == "beginbfrange") section = Section::Ranges;
      else if (token.text == "endbfchar" || token.text == "endbfrange") section = Section::None;
      // Any keyword discards a half-read entry, so that its operands cannot shift the entries that
      // follow; a keyword not named above leaves the section as it is.
      operands.clear();
      in_array = false;
      continue;
    }
    if (section == Section::None) continue;
    if (token.kind == ContentToken::Kind::ArrayBegin) {
      in_array = true;
      array.clear();
      continue;
    }
    if (in_array) {
      if (token.kind == ContentToken::Kind::String) {
        if (array.size() < MAX_CODES) array.push_back(std::move(token.text));
        continue;
      }
      // Other tokens inside an array are skipped without ending it.
      if (token.kind != ContentToken::Kind::ArrayEnd) continue;
      in_array = false;
      // <first> <last> [<text> ...]: one text per code, from the first on.
      if (section == Section::Ranges && operands.size() == 2 && is_hex_code(operands[0]) && is_hex_code(operands[1])) {
        const uint32_t first = code_value(operands[0].text), last = code_value(operands[1].text);
        // The shorter of array and range decides: codes 5 to 7 with two texts fill 5 and 6 and
        // leave 7 without an entry.
        for (size_t k = 0; k < array.size() && first + k <= last && spread_ < MAX_SPREAD; ++k, ++spread_) {
          if (!takes(first + static_cast<uint32_t>(k))) break;  // the map is full
          add(first + static_cast<uint32_t>(k), utf16be_to_utf8(array[k]));
        }
      }
      operands.clear();
      continue;
    }
    if (token.kind != ContentToken::Kind::String) {  // no entry holds anything else
      operands.clear();
      continue;
    }
    operands.push_back(std::move(token));
    if (section == Section::Chars && operands.size() == 2) {
      // A pair whose code has an unusable length is dropped, but its operands are still cleared,
      // so the next pair starts in step.
      if (is_hex_code(operands[0])) add(code_value(operands[0].text), utf16be_to_utf8(operands[1].text));
      operands.clear();
    } else if (section == Section::Ranges && operands.size() == 3) {
      if (is_hex_code(operands[0]) && is_hex_code(operands[1])) {
        const uint32_t first = code_value(operands[0].text), last = code_value(operands[1].text);
        // The counter is 64 bits wide because a 32-bit one would wrap to 0 after 0xFFFFFFFF and
        // never pass such a last code. A range 0x41 to 0x43 with the text 00 61 gives a, b and c;
        // one whose first code exceeds its last gives nothing.
        for (uint64_t code = first; code <= last && spread_ < MAX_SPREAD; ++code, ++spread_) {
          if (!takes(static_cast<uint32_t>(code))) break;  // the map is full
          add(static_cast<uint32_t>(code), utf16be_to_utf8(advanced(operands[2].text, static_cast<uint32_t>(code - first))));
        }
      }
      operands.clear();
    }
  }
}

}  // namespace sorvane::platform::pdf_layout
