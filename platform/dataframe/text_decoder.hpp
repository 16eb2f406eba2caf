#pragma once
// Bytes of a text encoding, named as the host's codec registry names it (platform/codecs), to
// UTF-8. UTF-8 itself is only validated (no conversion, with base::scan_utf8); single-byte
// encodings map through the host's own tables; the others go through an ICU converter. Decoding is strict: bytes that do not
// decode raise DecodeError with their position in the stream, never a replacement character.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct UConverter;

namespace sorvane::platform::dataframe {

class TextDecoder {
 public:
  // LookupError("unknown encoding: ...") for a name the host's registry does not know, or one
  // of a codec that reads no text here.
  explicit TextDecoder(const std::string& encoding);
  ~TextDecoder();
  TextDecoder(const TextDecoder&) = delete;
  TextDecoder& operator=(const TextDecoder&) = delete;

  // Whether the encoding is UTF-8, so its bytes are already the text.
  bool is_utf8() const { return converter_ == nullptr && table_ == nullptr; }
  // The encoding's name as the host's registry reports it, and errors too ("iso8859-1").
  const std::string& name() const { return name_; }

  // Decodes the next piece of the stream and appends its UTF-8 to `out`. With `final` false a
  // sequence cut at the end of `bytes` is kept for the next call; with `final` true it is an
  // error. Throws DecodeError carrying the piece, with positions within it.
  void decode(std::string_view bytes, bool final, std::string& out);

  // The whole of `bytes` as UTF-8 text (for UTF-8 the bytes themselves, checked).
  std::string decode_all(std::string bytes);

 private:
  void decode_with_icu(std::string_view bytes, bool final, std::string& out);
  void decode_single_bytes(std::string_view bytes, std::string& out);

  std::string name_;
  UConverter* converter_ = nullptr;
  std::string pending_;   // UTF-8 bytes of a sequence cut at the end of the last piece
  bool utf16_default_ = false;  // "utf-16"/"utf-32" without a byte order mark read little-endian
  bool started_ = false;
  int32_t high_surrogate_ = 0;  // a lead surrogate waiting for its trail, across pieces too
  std::string head_;  // "utf-16"/"utf-32": first bytes too few yet to show a byte order mark
  const char16_t* table_ = nullptr;  // a single-byte encoding's characters
  bool ascii_ = false;               // whose refusals the host words as ASCII's
  bool strip_bom_ = false;           // "utf-8-sig": a leading byte order mark is no text
};

}  // namespace sorvane::platform::dataframe
