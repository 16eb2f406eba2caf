/*
 * Classifies code points and writes strings and doubles as literals in the host's notation. The
 * text functions walk UTF-8 through decode_utf8 and take a length of 0 as a byte that does not
 * decode: it counts as text when stripping, and quoted_literal escapes it alone. Stripping and the
 * begins/ends tests share two length helpers, so they agree on what white space is. The functions
 * keep no state between calls.
 */
#include "base/python_text.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <cmath>
#include <cstdio>

#include "base/utf8.hpp"

namespace sorvane::base {

namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// The host interpreter's own table: the library's ICU knows a newer Unicode, whose added
// characters the host still escapes as unassigned.
constexpr CodePointRange kPrintableRanges[] = {
#include "base/python_printable_ranges.inc"
};

}  // namespace

bool is_printable(char32_t code_point) {
  // The search needs the ranges sorted and not overlapping. upper_bound finds the first range that
  // starts after the code point, so only the one before it can hold it: with ranges 10-20 and
  // 30-40, 25 steps back to 10-20 and fails on its end.
  const auto* end = std::end(kPrintableRanges);
  const auto* found = std::upper_bound(std::begin(kPrintableRanges), end, code_point,
                                       [](char32_t value, const CodePointRange& range) { return value < range.first; });
  // Below the first range there is nothing to step back to.
  if (found == std::begin(kPrintableRanges)) return false;
  --found;
  return code_point <= found->last;
}

// The host's white space beyond ASCII is a short fixed list; asking ICU instead would bring its
// property tables into memory on the first accented letter of a page.
bool is_space(char32_t code_point) {
  if (code_point < 0x80) return (code_point >= 0x09 && code_point <= 0x0d) || (code_point >= 0x1c && code_point <= 0x20);
  if (code_point < 0x1680) return code_point == 0x85 || code_point == 0xa0;
  return code_point == 0x1680 || (code_point >= 0x2000 && code_point <= 0x200a) || code_point == 0x2028 ||
         code_point == 0x2029 || code_point == 0x202f || code_point == 0x205f || code_point == 0x3000;
}

bool is_blank(std::string_view utf8) {
  for (size_t pos = 0; pos < utf8.size();) {
    char32_t cp;
    const size_t length = decode_utf8(utf8, pos, cp);
    if (length == 0 || !is_space(cp)) return false;
    pos += length;
  }
  return true;
}


namespace {

// The length of the white-space code point that ends `text`, 0 when it ends otherwise.
size_t trailing_space_length(std::string_view text) {
  if (text.empty()) return 0;
  // A UTF-8 sequence has at most four bytes, so the search for its lead byte passes at most three
  // continuation bytes.
  size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  char32_t cp;
  const size_t length = decode_utf8(text, start, cp);
  // The decoded sequence must reach the end of the text: for the bytes 20 80 the space decodes
  // with length 1 while two bytes remain, so nothing is stripped.
  return length == text.size() - start && is_space(cp) ? length : 0;
}

// The length of the white-space code point that begins `text`, 0 when it begins otherwise.
size_t leading_space_length(std::string_view text) {
  if (text.empty()) return 0;
  char32_t cp;
  const size_t length = decode_utf8(text, 0, cp);
  return length != 0 && is_space(cp) ? length : 0;
}

}  // namespace

// The result is a view into the caller's bytes and lives no longer than they do. Empty text gives
// length 0, which ends the loop.
std::string_view lstrip_space(std::string_view utf8) {
  while (const size_t length = leading_space_length(utf8)) utf8.remove_prefix(length);
  return utf8;
}

std::string_view rstrip_space(std::string_view utf8) {
  while (const size_t length = trailing_space_length(utf8)) utf8.remove_suffix(length);
  return utf8;
}

std::string_view strip_space(std::string_view utf8) { return rstrip_space(lstrip_space(utf8)); }

bool starts_with_space(std::string_view utf8) { return leading_space_length(utf8) != 0; }
bool ends_with_space(std::string_view utf8) { return trailing_space_length(utf8) != 0; }

namespace {

void append_hex_escape(std::string& out, char prefix, char32_t value, int digits) {
  // The longest escape, \U with eight digits, takes 10 characters and the terminator.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\%c%0*x", prefix, digits, static_cast<unsigned>(value));
  out += buffer;
}

}  // namespace

std::string quoted_literal(std::string_view utf8) {
  const bool has_single = utf8.find('\'') != std::string_view::npos;
  const bool has_double = utf8.find('"') != std::string_view::npos;
  const char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out;
  out.reserve(utf8.size() + 2);
  out += quote;
  for (size_t pos = 0; pos < utf8.size();) {
    char32_t cp;
    const size_t length = decode_utf8(utf8, pos, cp);
    if (length == 0) {
      append_hex_escape(out, 'x', static_cast<unsigned char>(utf8[pos]), 2);
      // Moving on by one byte lets a valid sequence right after the bad byte still be decoded.
      ++pos;
      continue;
    }
    if (cp == static_cast<char32_t>(quote) || cp == U'\\') {
      out += '\\';
      // Both possible characters are ASCII, so the narrowing loses nothing.
      out += static_cast<char>(cp);
    } else if (cp == U'\t') {
      out += "\\t";
    } else if (cp == U'\n') {
      out += "\\n";
    } else if (cp == U'\r') {
      out += "\\r";
    } else if (!is_printable(cp)) {
      if (cp < 0x100) append_hex_escape(out, 'x', cp, 2);
      else if (cp < 0x10000) append_hex_escape(out, 'u', cp, 4);
      else append_hex_escape(out, 'U', cp, 8);
    } else {
      out.append(utf8.substr(pos, length));
    }
    pos += length;
  }
  out += quote;
  return out;
}

std::string real_literal(double value) {
  // Non-finite values must leave here, as their text has no exponent for the parsing below.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Shortest round-trip digits, read off the scientific form d[.ddd]e±x.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<size_t>(result.ptr - buffer));
  const size_t e = scientific.find('e');
  std::string_view mantissa = scientific.substr(0, e);
  const int exponent = std::stoi(std::string(scientific.substr(e + 1)));
  std::string sign;
  if (!mantissa.empty() && mantissa.front() == '-') {
    sign = "-";
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;

  std::string out = sign;
  // 1e16 has exponent 16 and becomes "1e+16"; 0.00001 has exponent -5 and becomes "1e-05".
  if (exponent < -4 || exponent >= 16) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char exp_text[16];
    std::snprintf(exp_text, sizeof exp_text, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += exp_text;
    return out;
  }
  const int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    // 0.00012 has digits "12" and exponent -4, so point is -3 and three zeros go between "0." and
    // the digits.
    out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    // 1500 has digits "15" and point 4, giving "15" + "00" + ".0". Zero comes here too as "0.0",
    // with its sign kept when negative.
    out += digits + std::string(static_cast<size_t>(point) - digits.size(), '0') + ".0";
  } else {
    // 12.5 has digits "125" and point 2, so the split gives "12" and "5".
    out += digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
  return out;
}

}  // namespace sorvane::base
