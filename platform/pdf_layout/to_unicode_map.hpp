#pragma once
// A font's ToUnicode map read from its CMap program, keyed by character code.
//
// MuPDF reads these maps too, but keeps only the entries whose source codes fit the map's
// code space ranges; files in the wild declare a one-byte code space and then map two-byte
// codes, and every character above code 255 would read as unmapped. This reader takes each
// entry's code as the number its bytes spell (1 to 4 bytes, big-endian) whatever the code
// space says, which is how the codes of the font's text are looked up.
//
// Read: "beginbfchar" pairs <code> <text>, "beginbfrange" triples <first> <last> <text> (the
// text's last bytes counting up along the range) and <first> <last> [<text> ...]. Texts are
// UTF-16BE (surrogate pairs joined; a lone surrogate or an odd byte reads U+FFFD; a single
// byte reads as that code point). Everything else in the program is passed over, and bytes
// that form no entry never stop the reading.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace sorvane::platform::pdf_layout {

class ToUnicodeMap {
 public:
  // Ranges are spread out into their codes. A font has at most 65536 glyphs: the map holds
  // at most MAX_CODES codes, and ranges give at most MAX_SPREAD codes in all, so that a range
  // over the whole 32-bit space, or thousands of ranges over the same codes, take neither the
  // memory nor the time.
  static constexpr size_t MAX_CODES = size_t{1} << 16;
  static constexpr size_t MAX_SPREAD = size_t{1} << 18;

  ToUnicodeMap() = default;
  explicit ToUnicodeMap(std::string_view program);

  bool empty() const { return texts_.empty(); }

  // The UTF-8 text of `code`; null when the map has no entry for it. Where entries overlap,
  // the one written last wins.
  const std::string* text(uint32_t code) const {
    auto it = texts_.find(code);
    return it == texts_.end() ? nullptr : &it->second;
  }

 private:
  // Whether `code` can be given a text: it has one already, or the map has room.
  bool takes(uint32_t code) const { return texts_.size() < MAX_CODES || texts_.count(code) != 0; }
  void add(uint32_t code, std::string utf8);

  std::unordered_map<uint32_t, std::string> texts_;
  size_t spread_ = 0;  // codes taken from ranges so far
};

// UTF-16BE bytes as UTF-8 (see above for the bytes that form no character).
std::string utf16be_to_utf8(std::string_view utf16);

}  // namespace sorvane::platform::pdf_layout
