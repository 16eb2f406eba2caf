#pragma once
// UTF-8 code points one at a time (decoding and encoding) and strict validation of whole byte
// strings with the failures the host's strict "utf-8" codec reports.

#include <cstddef>
#include <string>
#include <string_view>

namespace sorvane::base {

// The code points of UTF-8 text: its bytes that continue no sequence (a stray byte counts as one).
size_t code_points(std::string_view utf8);
// Its continuation bytes (0b10xxxxxx): the bytes beyond the first of each sequence.
size_t continuation_bytes(std::string_view utf8);

// The UTF-8 form of the byte order mark U+FEFF.
inline constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// Decodes one UTF-8 sequence at `pos` into `out`; returns its length, or 0 for an invalid byte.
size_t decode_utf8(std::string_view text, size_t pos, char32_t& out);

// A byte that starts no valid sequence decodes, as under the host's "surrogateescape" error
// handler, to the lone surrogate ESCAPED_BYTE_BASE + byte (never a letter, quote or line break).
inline constexpr char32_t ESCAPED_BYTE_BASE = 0xdc00;

// The code points of UTF-8 text, invalid bytes escaped as above.
std::u32string decode_surrogateescape(std::string_view utf8);

// Appends the UTF-8 form of a code point (at most U+10FFFF) to `out`.
void append_utf8(std::string& out, char32_t code_point);
// The same written at `out`, which has room for four bytes; returns the end of what it wrote.
inline char* write_utf8(char* out, char32_t code_point) {
  if (code_point < 0x80) {
    *out++ = static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    *out++ = static_cast<char>(0xc0 | (code_point >> 6));
    *out++ = static_cast<char>(0x80 | (code_point & 0x3f));
  } else if (code_point < 0x10000) {
    *out++ = static_cast<char>(0xe0 | (code_point >> 12));
    *out++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3f));
    *out++ = static_cast<char>(0x80 | (code_point & 0x3f));
  } else {
    *out++ = static_cast<char>(0xf0 | (code_point >> 18));
    *out++ = static_cast<char>(0x80 | ((code_point >> 12) & 0x3f));
    *out++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3f));
    *out++ = static_cast<char>(0x80 | (code_point & 0x3f));
  }
  return out;
}

// The outcome of a strict scan. `error_start` is npos when no byte sequence is refused; then
// `incomplete` is the start of a sequence that is valid so far but cut by the end of the bytes
// (npos when the bytes end on a whole sequence).
struct Utf8Scan {
  size_t error_start = std::string_view::npos;
  size_t error_end = 0;
  const char* reason = "";
  size_t incomplete = std::string_view::npos;

  bool ok() const { return error_start == std::string_view::npos; }
};

// Scans `bytes` up to the first sequence that strict UTF-8 decoding refuses, with the position
// and reason the host's decoder reports ("invalid start byte", "invalid continuation byte").
// Surrogate code points, overlong forms and code points beyond U+10FFFF are refused.
Utf8Scan scan_utf8(std::string_view bytes);

// Whether `bytes` are whole, strict UTF-8: scan_utf8 refuses nothing and no sequence is cut.
bool is_utf8(std::string_view bytes);

// Raises DecodeError("utf-8", bytes, start, end, reason) at the first sequence scan_utf8
// refuses, or "unexpected end of data" for a sequence cut by the end of the bytes.
void check_utf8(std::string_view bytes);

// The text without one leading byte order mark.
std::string_view strip_bom(std::string_view utf8);

// The value of a hexadecimal digit, or -1 for any other character.
int hex_digit(char c);

// The UTF-16 code unit of the JSON escape (backslash, "u", four hex digits) at `at`, or -1.
int json_escape_unit(std::string_view text, size_t at);

}  // namespace sorvane::base
