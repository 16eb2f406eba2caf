#include "platform/dataframe/text_decoder.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
#include <cctype>

#include "base/errors.hpp"
#include "base/utf8.hpp"

namespace sorvane::platform::dataframe {

namespace {

// The encoding name as the host's codec registry compares names: lower case, without the
// punctuation that may separate its parts.
std::string normalized(std::string_view name) {
  std::string out;
  for (unsigned char c : name)
    if (std::isalnum(c)) out += static_cast<char>(std::tolower(c));
  return out;
}

bool names_utf8(std::string_view name) {
  const std::string key = normalized(name);
  return key == "utf8" || key == "u8" || key == "utf" || key == "cp65001" || key == "utf8sig";
}

// The exception carries the bytes it points into, so positions stay within them. A scan that
// refused nothing reports the sequence cut at the end.
[[noreturn]] void throw_utf8_error(std::string bytes, const base::Utf8Scan& scan) {
  if (scan.ok()) {
    const size_t end = bytes.size();
    throw DecodeError("utf-8", std::move(bytes), scan.incomplete, end, "unexpected end of data");
  }
  throw DecodeError("utf-8", std::move(bytes), scan.error_start, scan.error_end, scan.reason);
}

UConverter* open_converter(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name, &status);
  if (U_FAILURE(status) || !converter) return nullptr;
  status = U_ZERO_ERROR;
  ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) {
    ucnv_close(converter);
    return nullptr;
  }
  return converter;
}

}  // namespace

TextDecoder::TextDecoder(const std::string& encoding) : name_(encoding) {
  if (names_utf8(encoding)) {
    name_ = "utf-8";
    return;
  }
  if (encoding.find('\0') != std::string::npos || !(converter_ = open_converter(encoding.c_str())))
    throw ValueError("unknown encoding: " + encoding);
  // The host reads "utf-16"/"utf-32" without a byte order mark in little-endian order, ICU in
  // big-endian order: the choice is made on the first bytes.
  const std::string key = normalized(encoding);
  utf16_default_ = key == "utf16" || key == "utf32";
}

TextDecoder::~TextDecoder() {
  if (converter_) ucnv_close(converter_);
}

void TextDecoder::decode(std::string_view bytes, bool final, std::string& out) {
  if (converter_) {
    decode_with_icu(bytes, final, out);
    return;
  }
  // Positions are reported within this piece (with the cut sequence carried over in front).
  std::string joined;
  std::string_view piece = bytes;
  if (!pending_.empty()) {
    joined = pending_ + std::string(bytes);
    piece = joined;
  }
  const base::Utf8Scan scan = base::scan_utf8(piece);
  if (!scan.ok() || (final && scan.incomplete != std::string_view::npos)) throw_utf8_error(std::string(piece), scan);
  const size_t whole = scan.incomplete == std::string_view::npos ? piece.size() : scan.incomplete;
  out.append(piece.substr(0, whole));
  pending_.assign(piece.substr(whole));
}

void TextDecoder::decode_with_icu(std::string_view bytes, bool final, std::string& out) {
  if (!started_) {
    started_ = true;
    if (utf16_default_) {
      const bool utf32 = normalized(name_) == "utf32";
      const bool marked = utf32 ? (bytes.substr(0, 4) == std::string_view("\xff\xfe\0\0", 4) ||
                                   bytes.substr(0, 4) == std::string_view("\0\0\xfe\xff", 4))
                                : (bytes.substr(0, 2) == "\xff\xfe" || bytes.substr(0, 2) == "\xfe\xff");
      if (!marked) {
        if (UConverter* little = open_converter(utf32 ? "UTF-32LE" : "UTF-16LE")) {
          ucnv_close(converter_);
          converter_ = little;
        }
      }
    }
  }
  const char* source = bytes.data();
  const char* const source_limit = bytes.data() + bytes.size();
  UChar buffer[4096];
  UChar32 high_surrogate = 0;  // a lead surrogate waiting for its trail across buffer refills
  for (;;) {
    UChar* target = buffer;
    const char* const before = source;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_toUnicode(converter_, &target, buffer + 4096, &source, source_limit, nullptr, final, &status);
    for (UChar* unit = buffer; unit < target; ++unit) {
      const UChar32 c = *unit;
      if (high_surrogate) {
        if (c >= 0xdc00 && c <= 0xdfff) {
          base::append_utf8(out, 0x10000 + ((high_surrogate - 0xd800) << 10) + (c - 0xdc00));
          high_surrogate = 0;
          continue;
        }
        base::append_utf8(out, 0xfffd);  // unpaired: the converter never yields one for valid input
        high_surrogate = 0;
      }
      if (c >= 0xd800 && c <= 0xdbff) high_surrogate = c;
      else if (c >= 0xdc00 && c <= 0xdfff) base::append_utf8(out, 0xfffd);
      else base::append_utf8(out, static_cast<char32_t>(c));
    }
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    if (U_FAILURE(status)) {
      char invalid[32];
      int8_t length = sizeof invalid;
      UErrorCode ignored = U_ZERO_ERROR;
      ucnv_getInvalidChars(converter_, invalid, &length, &ignored);
      if (U_FAILURE(ignored)) length = 0;
      const size_t here = static_cast<size_t>(source - bytes.data());
      const size_t start = here - std::min(here, static_cast<size_t>(std::max<int8_t>(length, 0)));
      const char* reason = status == U_TRUNCATED_CHAR_FOUND ? "incomplete multibyte sequence"
                           : status == U_INVALID_CHAR_FOUND ? "character maps to <undefined>"
                                                            : "illegal multibyte sequence";
      throw DecodeError(name_, std::string(bytes), start, std::max(here, start + 1), reason);
    }
    if (source >= source_limit || source == before) break;
  }
  if (high_surrogate) base::append_utf8(out, 0xfffd);
}

std::string TextDecoder::decode_all(std::string bytes) {
  if (!converter_) {
    const base::Utf8Scan scan = base::scan_utf8(bytes);
    if (!scan.ok() || scan.incomplete != std::string_view::npos) throw_utf8_error(std::move(bytes), scan);
    return bytes;
  }
  std::string out;
  out.reserve(bytes.size());
  decode(bytes, true, out);
  return out;
}

}  // namespace sorvane::platform::dataframe
