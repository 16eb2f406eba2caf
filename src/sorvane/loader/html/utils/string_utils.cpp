#include "sorvane/loader/html/utils/string_utils.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/python_text.hpp"
#include "base/utf8.hpp"

namespace sorvane::loader::html::utils {

namespace {

// The start of the last code point before `end` and its length (1 for a stray byte).
size_t last_code_point(std::string_view text, size_t end, char32_t& cp) {
  size_t begin = end - 1;
  while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xc0) == 0x80 && end - begin < 4) --begin;
  const size_t length = sorvane::base::decode_utf8(text, begin, cp);
  if (length != end - begin) {
    cp = 0xfffd;
    return end - 1;
  }
  return begin;
}

}  // namespace

std::string_view strip_space(std::string_view text) {
  size_t start = 0;
  char32_t cp;
  while (start < text.size()) {
    const size_t length = sorvane::base::decode_utf8(text, start, cp);
    if (length == 0 || !sorvane::base::is_space(cp)) break;
    start += length;
  }
  size_t end = text.size();
  while (end > start) {
    const size_t begin = last_code_point(text, end, cp);
    if (!sorvane::base::is_space(cp)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

void rstrip_space(std::string& text) {
  size_t end = text.size();
  char32_t cp;
  while (end > 0) {
    const size_t begin = last_code_point(text, end, cp);
    if (!sorvane::base::is_space(cp)) break;
    end = begin;
  }
  text.resize(end);
}

namespace {

// The ASCII white space: the C0 separators and the space.
constexpr bool is_ascii_space(unsigned char byte) { return (byte >= 0x09 && byte <= 0x0d) || (byte >= 0x1c && byte <= 0x20); }

// Whether eight bytes are already clean text that goes on: printable ASCII and single spaces,
// the last byte no space (so that what follows decides about a blank after it).
bool plain_block(const char* at) {
  // The bytes are read as one little-endian word (byte 7 the highest).
  if constexpr (std::endian::native != std::endian::little) return false;
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  constexpr std::uint64_t kLow = 0x7f7f7f7f7f7f7f7fULL;
  std::uint64_t word;
  std::memcpy(&word, at, sizeof(word));
  // A byte below 0x20 (a control or separator) or from 0x80 on (not ASCII).
  if ((((word - kOnes * 0x20) & ~word) | word) & kHigh) return false;
  // The spaces, each marked by its high bit.
  const std::uint64_t blanks = word ^ (kOnes * 0x20);
  const std::uint64_t spaces = ~(((blanks & kLow) + kLow) | blanks | kLow);
  return (spaces & (spaces << 8)) == 0 && (spaces >> 56) == 0;
}

#if defined(__SSE2__)
// How many of sixteen bytes go on a run of clean text: those before the first control, byte
// beyond ASCII or second blank of two, less a blank that would end the run. Text breaks its
// lines wherever a word ends, so a block that ends on a blank is common and still taken.
unsigned plain_prefix16(const char* at) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  // Taken as signed, a byte from 0x80 on is below 0x20 too.
  const auto odd = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20))));
  const auto spaces = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x20))));
  const unsigned stop = odd | (spaces & (spaces >> 1)) | 0x10000U;
  unsigned taken = static_cast<unsigned>(__builtin_ctz(stop));
  if (taken > 0 && (spaces >> (taken - 1)) & 1U) --taken;
  return taken;
}
#else
unsigned plain_prefix16(const char*) { return 0; }
#endif

}  // namespace

std::string StringUtils::clean_text(std::optional<std::string_view> text) {
  if (!text) return "";
  const std::string_view in = *text;
  // Most of a page is ASCII words between single blanks: the words are copied as whole runs
  // into a buffer of the text's size, and a text of white space alone (most text nodes between
  // tags) allocates nothing.
  std::string out;
  char* begin = nullptr;
  char* write = nullptr;
  bool pending_space = false;
  const auto word = [&](size_t from, size_t to) {
    if (!begin) {
      out.resize(in.size() - from);
      begin = write = out.data();
    } else if (pending_space) {
      *write++ = ' ';
    }
    pending_space = false;
    std::memcpy(write, in.data() + from, to - from);
    write += to - from;
  };
  for (size_t pos = 0; pos < in.size();) {
    const auto byte = static_cast<unsigned char>(in[pos]);
    if (byte < 0x80) {
      if (is_ascii_space(byte)) {
        pending_space = true;
        ++pos;
        continue;
      }
      // Whole blocks of words between single blanks are taken as one word.
      size_t end = pos;
      while (end + 16 <= in.size()) {
        const unsigned taken = plain_prefix16(in.data() + end);
        end += taken;
        if (taken < 15) break;
      }
      while (end + 8 <= in.size() && plain_block(in.data() + end)) end += 8;
      if (end == pos) ++end;
      while (end < in.size()) {
        const auto next = static_cast<unsigned char>(in[end]);
        if (next >= 0x80 || is_ascii_space(next)) break;
        ++end;
      }
      word(pos, end);
      pos = end;
      continue;
    }
    char32_t cp;
    const size_t length = sorvane::base::decode_utf8(in, pos, cp);
    if (length == 0) {
      // A stray byte is text, kept as it is.
      word(pos, pos + 1);
      ++pos;
      continue;
    }
    if (sorvane::base::is_space(cp)) pending_space = true;
    else word(pos, pos + length);
    pos += length;
  }
  // The buffer holds the text from its first word on: every blank written stands for at least
  // one byte of white space read, so the words never outrun it.
  out.resize(static_cast<size_t>(write - begin));
  return out;
}

std::string StringUtils::remove_extension(std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  return std::string(dot == std::string_view::npos ? file_name : file_name.substr(0, dot));
}

std::string StringUtils::append_character(std::string_view text, std::string_view new_char) {
  std::string out;
  if (!text.empty() && text.back() == '\n') {
    out.append(text.substr(0, text.size() - 1));
    out += ' ';
    out += new_char;
    out += '\n';
  } else {
    out.append(text);
    out += ' ';
    out += new_char;
  }
  return out;
}

}  // namespace sorvane::loader::html::utils
