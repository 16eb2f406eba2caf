#pragma once
// Text encodings named as the host's codec registry names them ("latin-1", "iso8859_1", "L1",
// "utf8", "866", "sjis", ...): every spelling the registry accepts finds the codec it names, read
// the way the host reads it. Single-byte codecs decode through the host's own 256-character
// tables; the multi-byte and Unicode ones through the ICU converter that matches each.

#include <string>
#include <string_view>

namespace sorvane::platform::codecs {

enum class CodecKind {
  Utf8,         // the bytes are the text (checked); "utf-8-sig" drops a leading byte order mark
  SingleByte,   // one character per byte, from `table`
  Icu,          // through the ICU converter `icu`
  Unsupported,  // known to the host, but no text this library reads (idna, punycode, ...)
};

struct Codec {
  std::string_view module;  // the registry's module name: "iso8859_1"
  std::string_view name;    // the name the registry reports: "iso8859-1"
  CodecKind kind;
  std::string_view icu;
  const char16_t* table;  // 0xFFFE marks a byte that maps to nothing
};

// The codec `encoding` names. LookupError("unknown encoding: <encoding>") for a spelling the
// registry does not accept, or one naming a codec that is not a text encoding; LookupError
// naming it as well for a codec this library cannot read.
const Codec& text_codec(std::string_view encoding);

}  // namespace sorvane::platform::codecs
