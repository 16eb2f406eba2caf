// Text decoding in the encodings a caller may name, on arbitrary bytes: the first byte picks the
// encoding and the size of the pieces. Decoding whole or piece by piece gives the same text or
// fails alike, and what comes out is always valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "base/utf8.hpp"
#include "platform/dataframe/text_decoder.hpp"

using sorvane::platform::dataframe::TextDecoder;

namespace {

// One of each kind: UTF-8 (with and without a byte order mark), single-byte tables with and
// without holes, Unicode through ICU, multi-byte and stateful ICU converters.
constexpr const char* kEncodings[] = {"utf-8", "utf-8-sig", "latin-1", "cp1252", "ascii", "cp437",
                                      "utf-16", "utf-32-be", "shift_jis", "gb18030", "iso2022_jp", "big5"};

bool decode_whole(const char* encoding, const std::string& bytes, std::string& out) {
  try {
    out = TextDecoder(encoding).decode_all(bytes);
    return true;
  } catch (const sorvane::DecodeError&) {
    return false;
  }
}

bool decode_in_pieces(const char* encoding, std::string_view bytes, size_t step, std::string& out) {
  try {
    TextDecoder decoder(encoding);
    for (size_t pos = 0; pos < bytes.size(); pos += step)
      decoder.decode(bytes.substr(pos, step), false, out);
    decoder.decode({}, true, out);
    return true;
  } catch (const sorvane::DecodeError&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t control = data[0];
  const char* encoding = kEncodings[(control & 0x0f) % (sizeof kEncodings / sizeof *kEncodings)];
  const size_t step = 1 + (control >> 4);
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string whole, pieces;
  const bool whole_ok = decode_whole(encoding, bytes, whole);
  const bool pieces_ok = decode_in_pieces(encoding, bytes, step, pieces);
  if (whole_ok && !sorvane::base::is_utf8(whole)) __builtin_trap();
  if (whole_ok != pieces_ok) __builtin_trap();
  if (whole_ok && whole != pieces) __builtin_trap();
  return 0;
}
