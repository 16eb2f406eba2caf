/*
 * Counts, decodes, validates and trims UTF-8 text, and reads JSON escapes of UTF-16 units. Two
 * separate sequence readers do the work. decode_utf8 takes one sequence and reports failure as
 * length 0, which decode_surrogateescape turns into one escaped code point; scan_utf8 walks a
 * whole string and records where and why it stopped. is_utf8 and check_utf8 both interpret that
 * scan result, one as a bool, the other as a DecodeError. No state is kept between calls.
 */
#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

#include "base/errors.hpp"

namespace sorvane::base {

size_t continuation_bytes(std::string_view utf8) {
  // Eight bytes at a time: a continuation byte has its top bit set and the next one clear. Each
  // such byte leaves 1 in its lowest bit, and the multiply sums the eight bytes into the top one.
  constexpr uint64_t HIGH_BITS = 0x8080808080808080ULL;
  constexpr uint64_t LOW_BITS = 0x0101010101010101ULL;
  const char* bytes = utf8.data();
  const size_t size = utf8.size();
  size_t count = 0;
  size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + at, 8);
    // The shift puts each byte's bit 6 under its own bit 7, so byte order in the word does not
    // matter. The sum is at most 8 and cannot overflow the top byte.
    const uint64_t marked = (word & ~(word << 1) & HIGH_BITS) >> 7;
    count += static_cast<size_t>((marked * LOW_BITS) >> 56);
  }
  for (; at < size; ++at) count += (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80;
  return count;
}

size_t code_points(std::string_view utf8) { return utf8.size() - continuation_bytes(utf8); }

// `pos` must be below text.size(), because the lead byte is read without a check. `out` is written
// only on success.
size_t decode_utf8(std::string_view text, size_t pos, char32_t& out) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  size_t length;
  char32_t value;
  if (lead < 0x80) {
    out = lead;
    return 1;
  } else if ((lead & 0xe0) == 0xc0) {
    length = 2;
    value = lead & 0x1f;
  } else if ((lead & 0xf0) == 0xe0) {
    length = 3;
    value = lead & 0x0f;
  } else if ((lead & 0xf8) == 0xf0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  if (pos + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xc0) != 0x80) return 0;
    value = (value << 6) | (byte(pos + i) & 0x3f);
  }
  // Indexed by length: the least value that needs that many bytes, so overlong forms fail. C0 AF
  // yields 0x2f, below 0x80, and returns 0.
  static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kMinimum[length] || value > 0x10ffff) return 0;
  out = value;
  return length;
}

std::u32string decode_surrogateescape(std::string_view utf8) {
  std::u32string out;
  // Each step consumes at least one byte and adds one code point, so this capacity is enough.
  out.reserve(utf8.size());
  for (size_t pos = 0; pos < utf8.size();) {
    char32_t c = 0;
    const size_t length = decode_utf8(utf8, pos, c);
    if (length == 0) {
      // Only one byte is consumed, so the bytes after it are tried afresh: E2 82 41 becomes
      // 0xdce2, 0xdc82, 'A'.
      out.push_back(ESCAPED_BYTE_BASE + static_cast<unsigned char>(utf8[pos]));
      ++pos;
    } else {
      out.push_back(c);
      pos += length;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t code_point) {
  char bytes[4];
  out.append(bytes, write_utf8(bytes, code_point));
}

Utf8Scan scan_utf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  Utf8Scan scan;
  size_t i = 0;
  while (i < size) {
    // Eight ASCII bytes at a time: the common case of plain text.
    while (i + 8 <= size) {
      uint64_t block;
      std::memcpy(&block, data + i, 8);
      if (block & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= size) break;
    const unsigned char lead = data[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    unsigned char low = 0x80, high = 0xbf;  // range of the first continuation byte
    if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      if (lead == 0xe0) low = 0xa0;   // overlong
      if (lead == 0xed) high = 0x9f;  // surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      if (lead == 0xf0) low = 0x90;   // overlong
      if (lead == 0xf4) high = 0x8f;  // beyond U+10FFFF
    } else {
      scan.error_start = i;
      scan.error_end = i + 1;
      scan.reason = "invalid start byte";
      return scan;
    }
    size_t valid = 1;
    // `valid` counts the accepted bytes, lead included, so the error range stops before the
    // offending byte: E2 82 41 reports [0, 2). A wrong byte takes precedence over a shortage: E0
    // 80 at the end is refused, while E2 82 there is incomplete.
    for (; valid < length && i + valid < size; ++valid) {
      const unsigned char c = data[i + valid];
      const bool ok = valid == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xbf);
      if (!ok) {
        scan.error_start = i;
        scan.error_end = i + valid;
        scan.reason = "invalid continuation byte";
        return scan;
      }
    }
    if (valid < length) {
      scan.incomplete = i;
      return scan;
    }
    i += length;
  }
  return scan;
}

bool is_utf8(std::string_view bytes) {
  const Utf8Scan scan = scan_utf8(bytes);
  return scan.ok() && scan.incomplete == std::string_view::npos;
}

void check_utf8(std::string_view bytes) {
  const Utf8Scan scan = scan_utf8(bytes);
  // The exception carries the bytes it points into, so positions stay within them.
  if (!scan.ok()) throw DecodeError("utf-8", std::string(bytes), scan.error_start, scan.error_end, scan.reason);
  if (scan.incomplete != std::string_view::npos)
    throw DecodeError("utf-8", std::string(bytes), scan.incomplete, bytes.size(), "unexpected end of data");
}

std::string_view strip_bom(std::string_view utf8) {
  // substr clamps to the text's length, so text shorter than the mark compares unequal and is
  // returned unchanged.
  if (utf8.substr(0, UTF8_BOM.size()) == UTF8_BOM) utf8.remove_prefix(UTF8_BOM.size());
  return utf8;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int json_escape_unit(std::string_view text, size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hex_digit(text[i]);
    if (digit < 0) return -1;
    // For the digits 00e9 the unit goes 0, 0, 14, then 14 * 16 + 9 = 233.
    unit = unit * 16 + digit;
  }
  return unit;
}

}  // namespace sorvane::base
