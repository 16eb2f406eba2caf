#pragma once
// Bytes of a named text encoding to UTF-8. UTF-8 itself is only validated (no conversion, with
// base::scan_utf8); every other encoding goes through an ICU converter. Decoding is strict: bytes that do not
// decode raise DecodeError with their position in the stream, never a replacement character.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

struct UConverter;

namespace sorvane::platform::dataframe {

class TextDecoder {
 public:
  // ValueError("unknown encoding: ...") when neither the UTF-8 names nor ICU know it.
  explicit TextDecoder(const std::string& encoding);
  ~TextDecoder();
  TextDecoder(const TextDecoder&) = delete;
  TextDecoder& operator=(const TextDecoder&) = delete;

  // Whether the encoding is UTF-8, so its bytes are already the text.
  bool is_utf8() const { return converter_ == nullptr; }
  // The encoding's name as errors report it.
  const std::string& name() const { return name_; }

  // Decodes the next piece of the stream and appends its UTF-8 to `out`. With `final` false a
  // sequence cut at the end of `bytes` is kept for the next call; with `final` true it is an
  // error. Throws DecodeError carrying the piece, with positions within it.
  void decode(std::string_view bytes, bool final, std::string& out);

  // The whole of `bytes` as UTF-8 text (for UTF-8 the bytes themselves, checked).
  std::string decode_all(std::string bytes);

 private:
  void decode_with_icu(std::string_view bytes, bool final, std::string& out);

  std::string name_;
  UConverter* converter_ = nullptr;
  std::string pending_;   // UTF-8 bytes of a sequence cut at the end of the last piece
  bool utf16_default_ = false;  // "utf-16"/"utf-32" without a byte order mark read little-endian
  bool started_ = false;
};

}  // namespace sorvane::platform::dataframe
