/*
 * Computes the size of, and writes, the UTF-8 form of 8-, 16- or 32-bit units through one pair of
 * templates shared by the public overloads. Both loops advance the same way: try a block of
 * sixteen ASCII units, then one 64-bit word of them, then convert a single unit and try the block
 * again. The writer checks no capacity, so a caller that allocates exactly relies on the size pass
 * agreeing with write_utf8 on the length of every unit.
 */
#include "base/utf8_units.hpp"

#include <cstring>

#include "base/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sorvane::base {

namespace {

// Sixteen units are tested and written at once where the machine has SSE2 (every x86-64 does),
// eight bytes of them otherwise.
template <class Unit>
constexpr size_t kUnitsPerWord = sizeof(std::uint64_t) / sizeof(Unit);
// Counted in units, not bytes: a block reads 16, 32 or 64 bytes depending on the width, and yields
// sixteen bytes of output.
constexpr size_t kUnitsPerBlock = 16;

template <class Unit>
bool ascii_word(const Unit* data) {
  // The mask covers every bit above the low seven of each unit. For wider units the upper bytes
  // count too: 0x0141 has an ASCII-looking low byte but is caught by its 0x0100 bit.
  constexpr std::uint64_t kNotAscii = sizeof(Unit) == 1   ? 0x8080808080808080ULL
                                      : sizeof(Unit) == 2 ? 0xff80ff80ff80ff80ULL
                                                          : 0xffffff80ffffff80ULL;
  std::uint64_t word;
  std::memcpy(&word, data, sizeof(word));
  return (word & kNotAscii) == 0;
}

#if defined(__SSE2__)
// Whether the sixteen units from `data` are ASCII; if so, and `out` is given, writes them there
// as sixteen bytes.
template <class Unit>
bool ascii_block(const Unit* data, char* out) {
  const auto load = [data](size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)); };
  __m128i bytes;
  if constexpr (sizeof(Unit) == 1) {
    bytes = load(0);
    if (_mm_movemask_epi8(bytes) != 0) return false;
  } else if constexpr (sizeof(Unit) == 2) {
    const __m128i low = load(0), high = load(8);
    // ORing the halves lets one comparison cover all sixteen units. A lane compares equal to zero
    // only if neither of its units has a bit above the low seven, so the move mask is 0xffff only
    // when all are ASCII.
    const __m128i beyond = _mm_and_si128(_mm_or_si128(low, high), _mm_set1_epi16(static_cast<short>(0xff80)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(beyond, _mm_setzero_si128())) != 0xffff) return false;
    bytes = _mm_packus_epi16(low, high);
  } else {
    const __m128i a = load(0), b = load(4), c = load(8), d = load(12);
    const __m128i any = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
    const __m128i beyond = _mm_and_si128(any, _mm_set1_epi32(static_cast<int>(0xffffff80)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(beyond, _mm_setzero_si128())) != 0xffff) return false;
    // Every unit is below 0x80: the signed narrowing keeps it as it is.
    bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
  }
  if (out) _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
  return true;
}
#else
template <class Unit>
bool ascii_block(const Unit*, char*) {
  // Always declining sends the callers on to the word test, so their loops need no separate
  // version.
  return false;
}
#endif

template <class Unit>
size_t utf8_size(const Unit* data, size_t length) {
  // Starts at one byte a unit, so ASCII runs are skipped without adding anything. Other units add
  // one byte for each threshold reached: 0x20ac passes 0x80 and 0x800, giving 1 + 2 = 3.
  size_t size = length;
  for (size_t i = 0; i < length;) {
    if (i + kUnitsPerBlock <= length && ascii_block(data + i, nullptr)) {
      i += kUnitsPerBlock;
      continue;
    }
    if (i + kUnitsPerWord<Unit> <= length && ascii_word(data + i)) {
      i += kUnitsPerWord<Unit>;
      continue;
    }
    const std::uint32_t c = data[i++];
    size += static_cast<size_t>(c >= 0x80) + static_cast<size_t>(c >= 0x800) + static_cast<size_t>(c >= 0x10000);
  }
  return size;
}

template <class Unit>
char* write_utf8_units(const Unit* data, size_t length, char* out) {
  for (size_t i = 0; i < length;) {
    // A declined block has written nothing, so `out` still matches `i` for the next attempt. An
    // accepted one writes exactly one byte for each unit, never past the computed size.
    if (i + kUnitsPerBlock <= length && ascii_block(data + i, out)) {
      out += kUnitsPerBlock;
      i += kUnitsPerBlock;
      continue;
    }
    if (i + kUnitsPerWord<Unit> <= length && ascii_word(data + i)) {
      for (size_t k = 0; k < kUnitsPerWord<Unit>; ++k) out[k] = static_cast<char>(data[i + k]);
      out += kUnitsPerWord<Unit>;
      i += kUnitsPerWord<Unit>;
      continue;
    }
    out = write_utf8(out, data[i++]);
  }
  return out;
}

}  // namespace

size_t units_utf8_size(const std::uint8_t* units, size_t length) { return utf8_size(units, length); }
size_t units_utf8_size(const std::uint16_t* units, size_t length) { return utf8_size(units, length); }
size_t units_utf8_size(const std::uint32_t* units, size_t length) { return utf8_size(units, length); }

char* write_units_utf8(const std::uint8_t* units, size_t length, char* out) {
  return write_utf8_units(units, length, out);
}
char* write_units_utf8(const std::uint16_t* units, size_t length, char* out) {
  return write_utf8_units(units, length, out);
}
char* write_units_utf8(const std::uint32_t* units, size_t length, char* out) {
  return write_utf8_units(units, length, out);
}

}  // namespace sorvane::base
