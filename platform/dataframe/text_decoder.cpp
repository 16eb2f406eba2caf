#include "platform/dataframe/text_decoder.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <cctype>
#include <cstring>

#include "sorvane/errors.hpp"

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

struct Utf8Error {
  size_t start = std::string_view::npos;
  size_t end = 0;
  const char* reason = "";
};

// Scans for the first invalid sequence. `incomplete` receives the start of a valid but cut
// sequence at the end of the data (npos when the data ends on a whole sequence).
Utf8Error scan_utf8(std::string_view bytes, size_t& incomplete) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  incomplete = std::string_view::npos;
  size_t i = 0;
  while (i < size) {
    // Eight ASCII bytes at a time: the common case of delimited text.
    while (i + 8 <= size) {
      uint64_t block;
      std::memcpy(&block, data + i, 8);
      if (block & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= size) break;
    const unsigned char lead = data[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    unsigned char low = 0x80, high = 0xbf;  // range of the first continuation byte
    if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      if (lead == 0xe0) low = 0xa0;
      if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      if (lead == 0xf0) low = 0x90;
      if (lead == 0xf4) high = 0x8f;
    } else {
      return {i, i + 1, "invalid start byte"};
    }
    size_t valid = 1;
    for (; valid < length && i + valid < size; ++valid) {
      const unsigned char c = data[i + valid];
      const bool ok = valid == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xbf);
      if (!ok) return {i, i + valid, "invalid continuation byte"};
    }
    if (valid < length) {
      incomplete = i;
      return {};
    }
    i += length;
  }
  return {};
}

// The exception carries the bytes it points into, so positions stay within them.
[[noreturn]] void throw_utf8_error(std::string_view bytes, const Utf8Error& error) {
  throw DecodeError("utf-8", std::string(bytes), error.start, error.end, error.reason);
}

void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xc0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3f));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xe0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code_point & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code_point & 0x3f));
  }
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

void check_utf8(std::string_view bytes) {
  size_t incomplete = std::string_view::npos;
  const Utf8Error error = scan_utf8(bytes, incomplete);
  if (error.start != std::string_view::npos) throw_utf8_error(bytes, error);
  if (incomplete != std::string_view::npos)
    throw_utf8_error(bytes, {incomplete, bytes.size(), "unexpected end of data"});
}

std::string_view strip_bom(std::string_view utf8) {
  if (utf8.size() >= 3 && utf8.compare(0, 3, "\xef\xbb\xbf") == 0) utf8.remove_prefix(3);
  return utf8;
}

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
  size_t incomplete = std::string_view::npos;
  const Utf8Error error = scan_utf8(piece, incomplete);
  if (error.start != std::string_view::npos) throw_utf8_error(piece, error);
  if (incomplete != std::string_view::npos && final)
    throw_utf8_error(piece, {incomplete, piece.size(), "unexpected end of data"});
  const size_t whole = incomplete == std::string_view::npos ? piece.size() : incomplete;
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
          append_utf8(out, 0x10000 + ((high_surrogate - 0xd800) << 10) + (c - 0xdc00));
          high_surrogate = 0;
          continue;
        }
        append_utf8(out, 0xfffd);  // unpaired: the converter never yields one for valid input
        high_surrogate = 0;
      }
      if (c >= 0xd800 && c <= 0xdbff) high_surrogate = c;
      else if (c >= 0xdc00 && c <= 0xdfff) append_utf8(out, 0xfffd);
      else append_utf8(out, static_cast<char32_t>(c));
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
  if (high_surrogate) append_utf8(out, 0xfffd);
}

std::string TextDecoder::decode_all(std::string bytes) {
  if (!converter_) {
    size_t incomplete = std::string_view::npos;
    const Utf8Error error = scan_utf8(bytes, incomplete);
    if (error.start != std::string_view::npos || incomplete != std::string_view::npos) {
      const Utf8Error reported =
          error.start != std::string_view::npos ? error : Utf8Error{incomplete, bytes.size(), "unexpected end of data"};
      throw DecodeError("utf-8", std::move(bytes), reported.start, reported.end, reported.reason);
    }
    return bytes;
  }
  std::string out;
  out.reserve(bytes.size());
  decode(bytes, true, out);
  return out;
}

}  // namespace sorvane::platform::dataframe
