/*
 * Converts bytes to base64 text and back, leaving the bulk of the work to OpenSSL's block
 * functions. Decoding first tries a strict pass over the whole text; whatever that pass turns down
 * is read again from the start by a character loop. Both use one table of character values, and
 * only the loop skips foreign characters or raises ValueError.
 */
#include "base/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "base/errors.hpp"

namespace sorvane::base {

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Four characters for every started group of three: 4 bytes give (4 + 2) / 3 * 4 = 8. The NUL
  // that EVP_EncodeBlock adds lands on the string's own terminator after the last piece.
  out.resize((bytes.size() + 2) / 3 * 4);
  // EVP_EncodeBlock takes an int length: encode in pieces of whole 3-byte groups.
  constexpr size_t PIECE = size_t{3} << 28;
  size_t written = 0;
  for (size_t start = 0; start < bytes.size(); start += PIECE) {
    const size_t length = std::min(PIECE, bytes.size() - start);
    written += static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                                   reinterpret_cast<const unsigned char*>(bytes.data() + start),
                                                   static_cast<int>(length)));
  }
  out.resize(written);
  return out;
}

namespace {

// Entries outside the alphabet hold -1, '=' included, which is how decode_clean finds padding in
// the wrong place.
constexpr std::array<int8_t, 256> decoding_table() {
  std::array<int8_t, 256> table{};
  for (auto& entry : table) entry = -1;
  constexpr const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return table;
}

// Clean text (alphabet only, whole groups, padding only at the end) decodes in bulk.
bool decode_clean(std::string_view text, const std::array<int8_t, 256>& table, std::string& out) {
  if (text.size() % 4 != 0) return false;
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const std::string_view data = text.substr(0, text.size() - padding);
  for (const char c : data)
    if (table[static_cast<unsigned char>(c)] < 0) return false;
  // Room for full groups: "TQ==" decodes to 3 bytes here and loses 2 for its padding at the end,
  // leaving "M".
  out.resize(text.size() / 4 * 3);
  constexpr size_t PIECE = size_t{4} << 28;  // whole groups, within EVP_DecodeBlock's int length
  size_t written = 0;
  for (size_t start = 0; start < text.size(); start += PIECE) {
    const size_t length = std::min(PIECE, text.size() - start);
    const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                        reinterpret_cast<const unsigned char*>(text.data() + start),
                                        static_cast<int>(length));
    if (decoded < 0) return false;
    written += static_cast<size_t>(decoded);
  }
  // EVP_DecodeBlock writes the padded group out in full.
  out.resize(written - padding);
  return true;
}

}  // namespace

std::string base64_decode(std::string_view text) {
  static constexpr auto table = decoding_table();
  std::string out;
  if (decode_clean(text, table, out)) return out;
  // The strict pass may have resized the buffer before it failed.
  out.clear();
  out.reserve(text.size() / 4 * 3 + 3);
  uint32_t accumulator = 0;
  int quad_position = 0;
  int pads = 0;
  size_t data_characters = 0;
  for (const char c : text) {
    if (c == '=') {
      // Padding completes a group of two or three characters; elsewhere it is skipped.
      if (quad_position >= 2 && quad_position + ++pads >= 4) return out;
      continue;
    }
    const int8_t value = table[static_cast<unsigned char>(c)];
    if (value < 0) continue;
    ++data_characters;
    // "TWFu" shows the shifts: T = 19 and W = 22 make 1238, and 1238 >> 4 is 77, "M"; F and u then
    // complete "a" and "n".
    accumulator = (accumulator << 6) | static_cast<uint32_t>(value);
    if (++quad_position == 4) {
      // The first two bytes of the group went out as their bits arrived.
      out.push_back(static_cast<char>(accumulator & 0xFF));
      accumulator = 0;
      quad_position = 0;
    } else if (quad_position == 2) {
      out.push_back(static_cast<char>((accumulator >> 4) & 0xFF));
    } else if (quad_position == 3) {
      out.push_back(static_cast<char>((accumulator >> 2) & 0xFF));
    }
  }
  // One character carries only 6 bits, too few for a byte.
  if (quad_position == 1)
    throw ValueError("Invalid base64-encoded string: number of data characters (" + std::to_string(data_characters) +
                     ") cannot be 1 more than a multiple of 4");
  if (quad_position != 0) throw ValueError("Incorrect padding");
  return out;
}

}  // namespace sorvane::base
