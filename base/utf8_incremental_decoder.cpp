#include "base/utf8_incremental_decoder.hpp"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/errors.hpp"

namespace sorvane::base {

namespace {

constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// The number of bytes a lead byte announces and the range its first continuation byte must
// fall in (which excludes overlong forms, surrogates and code points beyond U+10FFFF); 0 for a
// byte that starts no sequence.
struct Lead {
  unsigned length;
  unsigned char low;
  unsigned char high;
};

Lead lead_of(unsigned char byte) {
  if (byte >= 0xc2 && byte <= 0xdf) return {2, 0x80, 0xbf};
  if (byte == 0xe0) return {3, 0xa0, 0xbf};
  if (byte == 0xed) return {3, 0x80, 0x9f};
  if (byte >= 0xe1 && byte <= 0xef) return {3, 0x80, 0xbf};
  if (byte == 0xf0) return {4, 0x90, 0xbf};
  if (byte == 0xf4) return {4, 0x80, 0x8f};
  if (byte >= 0xf1 && byte <= 0xf3) return {4, 0x80, 0xbf};
  return {0, 0, 0};
}

#if defined(__x86_64__)

// Whole-buffer UTF-8 validation and code point counting with AVX2, after the lookup-table
// method of Keiser and Lemire ("Validating UTF-8 in less than one instruction per byte"): each
// byte is classified by its high nibble, its predecessor's nibbles and the two bytes before,
// and any combination that no valid sequence produces sets an error bit. It only answers
// whether the bytes are whole valid sequences; where an error lies is found by the scalar scan.
namespace avx2 {

constexpr uint8_t TOO_SHORT = 1 << 0;
constexpr uint8_t TOO_LONG = 1 << 1;
constexpr uint8_t OVERLONG_3 = 1 << 2;
constexpr uint8_t TOO_LARGE = 1 << 3;
constexpr uint8_t SURROGATE = 1 << 4;
constexpr uint8_t OVERLONG_2 = 1 << 5;
constexpr uint8_t TOO_LARGE_1000 = 1 << 6;
constexpr uint8_t OVERLONG_4 = 1 << 6;
constexpr uint8_t TWO_CONTS = 1 << 7;
constexpr uint8_t CARRY = TOO_SHORT | TOO_LONG | TWO_CONTS;

__attribute__((target("avx2"))) inline __m256i table(uint8_t t0, uint8_t t1, uint8_t t2, uint8_t t3, uint8_t t4,
                                                     uint8_t t5, uint8_t t6, uint8_t t7, uint8_t t8, uint8_t t9,
                                                     uint8_t t10, uint8_t t11, uint8_t t12, uint8_t t13,
                                                     uint8_t t14, uint8_t t15) {
  return _mm256_setr_epi8(static_cast<char>(t0), static_cast<char>(t1), static_cast<char>(t2), static_cast<char>(t3),
                          static_cast<char>(t4), static_cast<char>(t5), static_cast<char>(t6), static_cast<char>(t7),
                          static_cast<char>(t8), static_cast<char>(t9), static_cast<char>(t10), static_cast<char>(t11),
                          static_cast<char>(t12), static_cast<char>(t13), static_cast<char>(t14), static_cast<char>(t15),
                          static_cast<char>(t0), static_cast<char>(t1), static_cast<char>(t2), static_cast<char>(t3),
                          static_cast<char>(t4), static_cast<char>(t5), static_cast<char>(t6), static_cast<char>(t7),
                          static_cast<char>(t8), static_cast<char>(t9), static_cast<char>(t10), static_cast<char>(t11),
                          static_cast<char>(t12), static_cast<char>(t13), static_cast<char>(t14), static_cast<char>(t15));
}

template <int N>
__attribute__((target("avx2"))) inline __m256i previous(__m256i input, __m256i prior) {
  return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(prior, input, 0x21), 16 - N);
}

__attribute__((target("avx2"))) inline __m256i high_nibble(__m256i v) {
  return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0f));
}

// Error bits of one 32-byte block, given the block before it.
__attribute__((target("avx2"))) inline __m256i block_errors(__m256i input, __m256i prior) {
  const __m256i prev1 = previous<1>(input, prior);
  const __m256i byte_1_high = _mm256_shuffle_epi8(
      table(TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TWO_CONTS, TWO_CONTS,
            TWO_CONTS, TWO_CONTS, TOO_SHORT | OVERLONG_2, TOO_SHORT, TOO_SHORT | OVERLONG_3 | SURROGATE,
            TOO_SHORT | TOO_LARGE | TOO_LARGE_1000 | OVERLONG_4),
      high_nibble(prev1));
  constexpr uint8_t LARGE = CARRY | TOO_LARGE | TOO_LARGE_1000;
  const __m256i byte_1_low = _mm256_shuffle_epi8(
      table(CARRY | OVERLONG_3 | OVERLONG_2 | OVERLONG_4, CARRY | OVERLONG_2, CARRY, CARRY, CARRY | TOO_LARGE, LARGE,
            LARGE, LARGE, LARGE, LARGE, LARGE, LARGE, LARGE, LARGE | SURROGATE, LARGE, LARGE),
      _mm256_and_si256(prev1, _mm256_set1_epi8(0x0f)));
  constexpr uint8_t CONT = TOO_LONG | OVERLONG_2 | TWO_CONTS;
  const __m256i byte_2_high = _mm256_shuffle_epi8(
      table(TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT,
            CONT | OVERLONG_3 | TOO_LARGE_1000 | OVERLONG_4, CONT | OVERLONG_3 | TOO_LARGE, CONT | SURROGATE | TOO_LARGE,
            CONT | SURROGATE | TOO_LARGE, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT),
      high_nibble(input));
  const __m256i special = _mm256_and_si256(_mm256_and_si256(byte_1_high, byte_1_low), byte_2_high);
  // The third and fourth bytes of three- and four-byte sequences must be continuations.
  const __m256i third = _mm256_subs_epu8(previous<2>(input, prior), _mm256_set1_epi8(static_cast<char>(0xe0 - 0x80)));
  const __m256i fourth = _mm256_subs_epu8(previous<3>(input, prior), _mm256_set1_epi8(static_cast<char>(0xf0 - 0x80)));
  const __m256i must_continue = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
  return _mm256_xor_si256(must_continue, special);
}

// Non-zero where the block ends inside a sequence that the next block must finish.
__attribute__((target("avx2"))) inline __m256i unfinished(__m256i input) {
  const __m256i limits = _mm256_setr_epi8(
      -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
      -1, static_cast<char>(0xf0 - 1), static_cast<char>(0xe0 - 1), static_cast<char>(0xc0 - 1));
  return _mm256_subs_epu8(input, limits);
}

// Whether `bytes` are whole valid sequences; if so, `continuations` is their number of
// continuation bytes.
__attribute__((target("avx2"))) bool validate(const unsigned char* data, size_t size, size_t& continuations) {
  __m256i prior = _mm256_setzero_si256();
  __m256i errors = _mm256_setzero_si256();
  __m256i pending = _mm256_setzero_si256();
  const __m256i continuation_bound = _mm256_set1_epi8(-64);  // 0x80..0xbf are the int8s below -64
  size_t count = 0;
  alignas(32) unsigned char last[32];
  for (size_t i = 0; i < size; i += 32) {
    __m256i input;
    if (i + 32 <= size) {
      input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    } else {
      std::memset(last, 0, sizeof last);
      std::memcpy(last, data + i, size - i);
      input = _mm256_load_si256(reinterpret_cast<const __m256i*>(last));
    }
    if (_mm256_movemask_epi8(input) == 0) {
      errors = _mm256_or_si256(errors, pending);
      pending = _mm256_setzero_si256();
    } else {
      errors = _mm256_or_si256(errors, block_errors(input, prior));
      pending = unfinished(input);
      count += static_cast<size_t>(
          __builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(continuation_bound, input)))));
    }
    prior = input;
  }
  errors = _mm256_or_si256(errors, pending);
  continuations = count;
  return _mm256_testz_si256(errors, errors) != 0;
}

}  // namespace avx2

#endif

Utf8Count count_utf8_scalar(std::string_view bytes);

}  // namespace

Utf8Count count_utf8(std::string_view bytes) {
#if defined(__x86_64__)
  static const bool has_avx2 = __builtin_cpu_supports("avx2");
  if (has_avx2 && bytes.size() >= 64) {
    // A sequence cut by the end is held back; the rest must be whole valid sequences. Only
    // when it is not does the scalar scan run, to find where the host reports the error.
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t cut = bytes.size();
    for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
      const unsigned char c = data[bytes.size() - back];
      if ((c & 0xc0) == 0x80) continue;  // a continuation byte: look further back
      const Lead lead = lead_of(c);
      if (lead.length > back) cut = bytes.size() - back;
      break;
    }
    size_t continuations = 0;
    if (avx2::validate(data, cut, continuations)) {
      Utf8Count out;
      out.code_points = cut - continuations;
      if (cut == bytes.size()) return out;
      const Utf8Count tail = count_utf8_scalar(bytes.substr(cut));
      if (tail.error_start == std::string_view::npos && tail.incomplete == 0) {
        out.incomplete = cut;
        return out;
      }
    }
  }
#endif
  return count_utf8_scalar(bytes);
}

namespace {

Utf8Count count_utf8_scalar(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  Utf8Count out;
  size_t i = 0;
  size_t sequences = 0;  // multi-byte sequences seen
  size_t ascii = 0;      // ASCII bytes seen
  while (i < size) {
    // Plain text: sixteen, then eight ASCII bytes at a time.
    const size_t run_start = i;
    while (i + 16 <= size) {
      uint64_t a, b;
      std::memcpy(&a, data + i, 8);
      std::memcpy(&b, data + i + 8, 8);
      if ((a | b) & kHighBits) break;
      i += 16;
    }
    while (i + 8 <= size) {
      uint64_t a;
      std::memcpy(&a, data + i, 8);
      if (a & kHighBits) break;
      i += 8;
    }
    while (i < size && data[i] < 0x80) ++i;
    ascii += i - run_start;
    if (i >= size) break;
    // Multi-byte sequences until the next ASCII byte.
    while (i < size && data[i] >= 0x80) {
      const Lead lead = lead_of(data[i]);
      if (lead.length == 0) {
        out.error_start = i;
        out.error_end = i + 1;
        out.reason = "invalid start byte";
        out.code_points = ascii + sequences;
        return out;
      }
      size_t valid = 1;
      for (; valid < lead.length && i + valid < size; ++valid) {
        const unsigned char c = data[i + valid];
        const bool ok = valid == 1 ? (c >= lead.low && c <= lead.high) : (c >= 0x80 && c <= 0xbf);
        if (!ok) {
          out.error_start = i;
          out.error_end = i + valid;
          out.reason = "invalid continuation byte";
          out.code_points = ascii + sequences;
          return out;
        }
      }
      if (valid < lead.length) {
        out.incomplete = i;
        out.code_points = ascii + sequences;
        return out;
      }
      i += lead.length;
      ++sequences;
    }
  }
  out.code_points = ascii + sequences;
  return out;
}

}  // namespace

void Utf8IncrementalDecoder::fail(std::string_view piece, size_t start, size_t end, const char* reason) const {
  // The host reports positions in the held-back bytes followed by the piece, and carries both.
  std::string data(pending_, pending_size_);
  data.append(piece);
  throw DecodeError("utf-8", std::move(data), start, end, reason);
}

size_t Utf8IncrementalDecoder::decode_count(std::string_view piece, bool final) {
  size_t count = 0;
  size_t offset = 0;  // where the rest of the piece starts
  const size_t held = pending_size_;
  if (held > 0) {
    // Complete the held-back sequence with the first bytes of the piece.
    const Lead lead = lead_of(static_cast<unsigned char>(pending_[0]));
    const size_t take = std::min(piece.size(), static_cast<size_t>(lead.length) - held);
    char joined[4];
    std::memcpy(joined, pending_, held);
    std::memcpy(joined + held, piece.data(), take);
    const Utf8Count head = count_utf8(std::string_view(joined, held + take));
    if (head.error_start != std::string_view::npos) fail(piece, head.error_start, head.error_end, head.reason);
    if (head.incomplete != std::string_view::npos) {
      if (final) fail(piece, 0, held + piece.size(), "unexpected end of data");
      std::memcpy(pending_ + held, piece.data(), take);
      pending_size_ = held + take;
      return 0;
    }
    count = 1;
    offset = take;
  }
  const std::string_view rest = piece.substr(offset);
  const Utf8Count body = count_utf8(rest);
  const size_t shift = held + offset;  // position of `rest` within held-back bytes + piece
  if (body.error_start != std::string_view::npos) {
    fail(piece, body.error_start + shift, body.error_end + shift, body.reason);
  }
  if (body.incomplete != std::string_view::npos) {
    if (final) fail(piece, body.incomplete + shift, held + piece.size(), "unexpected end of data");
    pending_size_ = rest.size() - body.incomplete;
    std::memcpy(pending_, rest.data() + body.incomplete, pending_size_);
  } else {
    pending_size_ = 0;
  }
  return count + body.code_points;
}

}  // namespace sorvane::base
