/*
 * Turns the bytes of one encoding into UTF-8 along one of three paths, which the constructor fixes
 * by what it sets: a converter, a character table, or neither for UTF-8. `decode` looks at those
 * two pointers and takes the matching path. Pieces of a stream must come in order, the last with
 * `final` true, because a cut sequence, the first bytes of a UTF-16/32 stream and a waiting lead
 * surrogate are carried between calls. `decode_all` handles a whole text at once.
 */
#include "platform/dataframe/text_decoder.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <algorithm>

#include "base/codec_errors.hpp"
#include "base/errors.hpp"
#include "base/utf8.hpp"
#include "platform/codecs/python_codecs.hpp"

namespace sorvane::platform::dataframe {

namespace {

// The exception carries the bytes it points into, so positions stay within them. A scan that
// refused nothing reports the sequence cut at the end.
[[noreturn]] void throw_utf8_error(std::string bytes, const base::Utf8Scan& scan) {
  if (scan.ok()) {
    // Read before the move: function arguments have no fixed order, so `bytes` could already be
    // empty when its size is taken.
    const size_t end = bytes.size();
    throw DecodeError("utf-8", std::move(bytes), scan.incomplete, end, "unexpected end of data");
  }
  throw DecodeError("utf-8", std::move(bytes), scan.error_start, scan.error_end, scan.reason);
}

// Returns nullptr on failure; otherwise the caller owns the converter and must close it.
UConverter* open_converter(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name, &status);
  if (U_FAILURE(status) || !converter) return nullptr;
  status = U_ZERO_ERROR;
  // ICU's default callback writes a substitution character for bad input. The stop callback makes
  // `ucnv_toUnicode` return an error status instead, which `decode_with_icu` turns into a
  // DecodeError.
  ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) {
    ucnv_close(converter);
    return nullptr;
  }
  return converter;
}

}  // namespace

TextDecoder::TextDecoder(const std::string& encoding) {
  const codecs::Codec& codec = codecs::text_codec(encoding);
  name_ = std::string(codec.name);
  switch (codec.kind) {
    case codecs::CodecKind::Utf8:
      strip_bom_ = codec.module == "utf_8_sig";
      return;
    case codecs::CodecKind::SingleByte:
      table_ = codec.table;
      ascii_ = codec.module == "ascii";
      return;
    case codecs::CodecKind::Icu:
    case codecs::CodecKind::Unsupported:
      break;
  }
  if (!(converter_ = open_converter(std::string(codec.icu).c_str())))
    throw LookupError("the encoding '" + encoding + "' cannot be read: its converter is missing");
  // The host reads "utf-16"/"utf-32" without a byte order mark in little-endian order, ICU in
  // big-endian order: the choice is made on the first bytes.
  utf16_default_ = codec.module == "utf_16" || codec.module == "utf_32";
}

TextDecoder::~TextDecoder() {
  if (converter_) ucnv_close(converter_);
}

void TextDecoder::decode(std::string_view bytes, bool final, std::string& out) {
  if (converter_) {
    decode_with_icu(bytes, final, out);
    return;
  }
  if (table_) {
    decode_single_bytes(bytes, out);
    return;
  }
  // Positions are reported within this piece (with the cut sequence carried over in front).
  std::string joined;
  std::string_view piece = bytes;
  // Joins the carried bytes to the new ones: after a piece ending in C3, the piece A9 is scanned
  // as C3 A9, one whole character.
  if (!pending_.empty()) {
    joined = pending_ + std::string(bytes);
    piece = joined;
  }
  const base::Utf8Scan scan = base::scan_utf8(piece);
  if (!scan.ok() || (final && scan.incomplete != std::string_view::npos)) throw_utf8_error(std::string(piece), scan);
  // Length of the part made of complete sequences: for "a" followed by a lone C3 it is 1, so "a"
  // is written and C3 waits in `pending_`.
  const size_t whole = scan.incomplete == std::string_view::npos ? piece.size() : scan.incomplete;
  size_t from = 0;
  if (strip_bom_ && !started_ && whole > 0) {
    started_ = true;  // the mark is one whole sequence: never cut here
    if (piece.substr(0, 3) == "\xEF\xBB\xBF") from = 3;
  }
  out.append(piece.substr(from, whole - from));
  pending_.assign(piece.substr(whole));
}

void TextDecoder::decode_single_bytes(std::string_view bytes, std::string& out) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed. The
    // entry 0xFFFE stands for a byte without a character; text before such a byte is already in
    // `out`.
    const char16_t c = table_[static_cast<unsigned char>(bytes[i])];
    if (c == 0xFFFE)
      throw DecodeError(name_, std::string(bytes), i, i + 1,
                        ascii_ ? "ordinal not in range(128)" : "character maps to <undefined>");
    base::append_utf8(out, c);
  }
}

void TextDecoder::decode_with_icu(std::string_view bytes, bool final, std::string& out) {
  std::string head;  // the first bytes, gathered until they show whether a byte order mark leads
  if (!started_) {
    if (utf16_default_) {
      const bool utf32 = name_ == "utf-32";
      head_.append(bytes);
      // Two bytes are needed to tell a UTF-16 mark, four for UTF-32. Until then nothing is
      // written; a final piece goes on with however few there are.
      if (head_.size() < (utf32 ? 4u : 2u) && !final) return;
      const std::string_view first(head_);
      // The explicit length 4 is needed because these marks contain zero bytes, at which a plain
      // literal would end.
      const bool marked = utf32 ? (first.substr(0, 4) == std::string_view("\xff\xfe\0\0", 4) ||
                                   first.substr(0, 4) == std::string_view("\0\0\xfe\xff", 4))
                                : (first.substr(0, 2) == "\xff\xfe" || first.substr(0, 2) == "\xfe\xff");
      if (!marked) {
        if (UConverter* little = open_converter(utf32 ? "UTF-32LE" : "UTF-16LE")) {
          ucnv_close(converter_);
          converter_ = little;
        }
      }
      // `head` keeps the gathered bytes alive for the rest of this call while `bytes` views them,
      // and error positions count from their start.
      head.swap(head_);
      bytes = head;
    }
    started_ = true;
  }
  const char* source = bytes.data();
  const char* const source_limit = bytes.data() + bytes.size();
  UChar buffer[4096];
  UChar32& high_surrogate = high_surrogate_;
  // Each turn converts at most 4096 UTF-16 units and writes them as UTF-8 before looking at the
  // status, so text ahead of an error is already in `out`.
  for (;;) {
    UChar* target = buffer;
    const char* const before = source;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_toUnicode(converter_, &target, buffer + 4096, &source, source_limit, nullptr, final, &status);
    for (UChar* unit = buffer; unit < target; ++unit) {
      const UChar32 c = *unit;
      if (high_surrogate) {
        if (c >= 0xdc00 && c <= 0xdfff) {
          // D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The halves may come
          // from different buffers or pieces, hence the member that holds the first.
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
    // A full buffer is no error: the converter still has output to hand over, even if the source
    // is used up.
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    if (U_FAILURE(status)) {
      char invalid[32];
      int8_t length = sizeof invalid;
      UErrorCode ignored = U_ZERO_ERROR;
      ucnv_getInvalidChars(converter_, invalid, &length, &ignored);
      if (U_FAILURE(ignored)) length = 0;
      // `source` stands behind the refused bytes, so the start lies `length` bytes back: at 10
      // with 2 refused bytes the range is 8 to 10. If the sequence began in an earlier piece, the
      // start stops at 0.
      const size_t here = static_cast<size_t>(source - bytes.data());
      const size_t start = here - std::min(here, static_cast<size_t>(std::max<int8_t>(length, 0)));
      const char* reason = status == U_TRUNCATED_CHAR_FOUND ? "incomplete multibyte sequence"
                           : status == U_INVALID_CHAR_FOUND ? "character maps to <undefined>"
                                                            : "illegal multibyte sequence";
      throw DecodeError(name_, std::string(bytes), start, std::max(here, start + 1), reason);
    }
    // The second test ends the loop when a turn consumes nothing, which would otherwise repeat
    // forever.
    if (source >= source_limit || source == before) break;
  }
  if (final && high_surrogate) {
    base::append_utf8(out, 0xfffd);
    high_surrogate = 0;
  }
}

std::string TextDecoder::decode_all(std::string bytes) {
  // UTF-8 is checked in one scan and handed back in the same string, without going through
  // `decode` or its carried state.
  if (is_utf8()) {
    const base::Utf8Scan scan = base::scan_utf8(bytes);
    if (!scan.ok() || scan.incomplete != std::string_view::npos) throw_utf8_error(std::move(bytes), scan);
    if (strip_bom_ && bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
    return bytes;
  }
  std::string out;
  out.reserve(bytes.size());
  decode(bytes, true, out);
  return out;
}

}  // namespace sorvane::platform::dataframe
