#pragma once
// Tokens of a PDF content stream, read at full precision: numbers are parsed as doubles from
// their decimal text, so that positions computed from them come out exactly as any reader
// that works in doubles computes them.
//
// Inline image data (after the ID operator) is skipped up to the EI operator that follows it
// behind white space. The lexer never fails: bytes that form no token are skipped, an
// unterminated string or array ends at the end of the data.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sorvane::platform::pdf_layout {

struct ContentToken {
  enum class Kind : uint8_t { Number, String, Name, Keyword, ArrayBegin, ArrayEnd, DictBegin, DictEnd, End };
  Kind kind = Kind::End;
  double number = 0;
  std::string text;  // string bytes (escapes resolved), a name without "/" (#xx resolved), or a keyword
};

class ContentLexer {
 public:
  explicit ContentLexer(std::string_view data) : data_(data) {}

  ContentToken next();
  // After the ID keyword: moves past the image data and the EI keyword that ends it.
  void skip_inline_image();

 private:
  void skip_space();
  void literal_string(ContentToken& token);
  void hex_string(ContentToken& token);
  void name(ContentToken& token);
  void regular(ContentToken& token);

  std::string_view data_;
  size_t pos_ = 0;
};

}  // namespace sorvane::platform::pdf_layout
