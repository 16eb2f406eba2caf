#include "sorvane/utils/utf8_incremental_decoder.hpp"

#include <cstdint>
#include <cstring>

#include "sorvane/errors.hpp"

namespace sorvane::utils {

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

}  // namespace

Utf8Count count_utf8(std::string_view bytes) {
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

}  // namespace sorvane::utils
