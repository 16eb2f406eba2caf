/*
 * Cuts the bytes of a content stream into tokens, one for each call of next(). The first byte
 * after white space and comments chooses a helper, which fills in the token and leaves the shared
 * position just behind it. Arrays and dictionaries come out as flat begin and end tokens, so
 * nesting is the caller's concern. The caller must also call skip_inline_image() right after the
 * ID keyword, or the image data would be read as tokens. The data is only viewed and must outlive
 * the lexer.
 */
#include "platform/pdf_layout/content_lexer.hpp"

#include <charconv>
#include <cmath>

namespace sorvane::platform::pdf_layout {

namespace {

bool is_white(unsigned char c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool is_delimiter(unsigned char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}

// Bytes from 0x80 up are regular too; callers cast to unsigned char so that they arrive as
// positive values.
bool is_regular(unsigned char c) { return !is_white(c) && !is_delimiter(c); }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A number: an optional sign, digits with at most one decimal point, at least one digit.
bool parse_number(std::string_view text, double& out) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  bool digits = false, point = false;
  for (size_t j = i; j < text.size(); ++j) {
    if (text[j] >= '0' && text[j] <= '9') digits = true;
    else if (text[j] == '.' && !point) point = true;
    else return false;
  }
  // A lone sign or point has no digit and so becomes a keyword, as does "1e5", whose "e" is
  // refused above.
  if (!digits) return false;
  std::string_view body = text.substr(i);
  double value = 0;
  // from_chars wants a digit or a point first and no sign; both forms are valid here.
  const auto result = std::from_chars(body.data(), body.data() + body.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    // Without an exponent only a huge integer part overflows; a long run of zeros after the
    // point underflows to 0.
    const size_t point = body.find('.');
    const std::string_view whole = body.substr(0, point);
    value = whole.find_first_not_of('0') == std::string_view::npos ? 0.0 : HUGE_VAL;
  } else if (result.ec != std::errc()) {
    return false;
  }
  // The sign was kept out of the conversion and is applied here: "-.5" is read as ".5" and
  // negated.
  out = (i == 1 && text[0] == '-') ? -value : value;
  return true;
}

}  // namespace

void ContentLexer::skip_space() {
  while (pos_ < data_.size()) {
    const auto c = static_cast<unsigned char>(data_[pos_]);
    if (is_white(c)) {
      // The end of line that closes a comment is eaten here as well, as the comment's own loop
      // stops in front of it.
      ++pos_;
    } else if (c == '%') {
      while (pos_ < data_.size() && data_[pos_] != '\n' && data_[pos_] != '\r') ++pos_;
    } else {
      break;
    }
  }
}

ContentToken ContentLexer::next() {
  ContentToken token;
  for (;;) {
    skip_space();
    // The position stays at the end, so further calls return End again.
    if (pos_ >= data_.size()) return token;  // End
    const auto c = static_cast<unsigned char>(data_[pos_]);
    switch (c) {
      case '(':
        ++pos_;
        literal_string(token);
        return token;
      case '<':
        if (pos_ + 1 < data_.size() && data_[pos_ + 1] == '<') {
          pos_ += 2;
          token.kind = ContentToken::Kind::DictBegin;
          return token;
        }
        ++pos_;
        hex_string(token);
        return token;
      case '>':
        pos_ += (pos_ + 1 < data_.size() && data_[pos_ + 1] == '>') ? 2 : 1;
        token.kind = ContentToken::Kind::DictEnd;
        return token;
      case '[':
        ++pos_;
        token.kind = ContentToken::Kind::ArrayBegin;
        return token;
      case ']':
        ++pos_;
        token.kind = ContentToken::Kind::ArrayEnd;
        return token;
      case '/':
        ++pos_;
        name(token);
        return token;
      case ')':
      case '{':
      case '}':
        ++pos_;  // stray delimiters carry nothing
        continue;
      default:
        // White space, comments and all delimiters are dealt with by now, so this byte is regular
        // and the helper moves on by at least one.
        regular(token);
        return token;
    }
  }
}

// Starts behind the opening parenthesis. Balanced inner parentheses belong to the text and need no
// escape: "(a(b)c)" yields "a(b)c", with the depth going 1, 2, 1, 0.
void ContentLexer::literal_string(ContentToken& token) {
  token.kind = ContentToken::Kind::String;
  int depth = 1;
  while (pos_ < data_.size()) {
    const char c = data_[pos_++];
    if (c == '(') {
      ++depth;
      token.text += c;
    } else if (c == ')') {
      if (--depth == 0) return;
      token.text += c;
    } else if (c == '\\') {
      if (pos_ >= data_.size()) return;
      const char e = data_[pos_++];
      switch (e) {
        case 'n': token.text += '\n'; break;
        case 'r': token.text += '\r'; break;
        case 't': token.text += '\t'; break;
        case 'b': token.text += '\b'; break;
        case 'f': token.text += '\f'; break;
        case '\r':  // a line continuation
          if (pos_ < data_.size() && data_[pos_] == '\n') ++pos_;
          break;
        case '\n': break;
        default:
          if (e >= '0' && e <= '7') {
            int value = e - '0';
            // At most two more digits are taken, so "\0053" is the byte 5 followed by the
            // character "3".
            for (int k = 0; k < 2 && pos_ < data_.size() && data_[pos_] >= '0' && data_[pos_] <= '7'; ++k)
              value = value * 8 + (data_[pos_++] - '0');
            // Three octal digits reach 511, and only the low eight bits are kept: "\777" gives
            // 0xff.
            token.text += static_cast<char>(value & 0xff);
          } else {
            token.text += e;  // \( \) \\ and unknown escapes stand for the character
          }
      }
    } else if (c == '\r') {
      // An end of line inside a string reads as a line feed.
      if (pos_ < data_.size() && data_[pos_] == '\n') ++pos_;
      token.text += '\n';
    } else {
      token.text += c;
    }
  }
}

void ContentLexer::hex_string(ContentToken& token) {
  token.kind = ContentToken::Kind::String;
  // The first digit of a pair waits here, -1 when there is none: "<4A6>" yields 0x4A and then
  // 0x60.
  int high = -1;
  while (pos_ < data_.size()) {
    const auto c = static_cast<unsigned char>(data_[pos_++]);
    if (c == '>') break;
    const int value = hex_value(c);
    // White space may stand between the digits; other bytes that are not hex digits are passed
    // over alike.
    if (value < 0) continue;
    if (high < 0) {
      high = value;
    } else {
      token.text += static_cast<char>(high * 16 + value);
      high = -1;
    }
  }
  if (high >= 0) token.text += static_cast<char>(high * 16);  // an odd digit count ends in 0
}

void ContentLexer::name(ContentToken& token) {
  token.kind = ContentToken::Kind::Name;
  while (pos_ < data_.size() && is_regular(static_cast<unsigned char>(data_[pos_]))) {
    const char c = data_[pos_++];
    if (c == '#' && pos_ + 1 < data_.size()) {
      const int high = hex_value(static_cast<unsigned char>(data_[pos_]));
      const int low = hex_value(static_cast<unsigned char>(data_[pos_ + 1]));
      // Both digits must be valid, or the "#" stays as an ordinary character: "/A#42" reads as
      // "AB", "/A#4x" as "A#4x". Hex digits are regular bytes, so this step cannot run past a
      // delimiter.
      if (high >= 0 && low >= 0) {
        token.text += static_cast<char>(high * 16 + low);
        pos_ += 2;
        continue;
      }
    }
    token.text += c;
  }
}

// Takes the whole run of regular bytes before deciding what it is, so "12" is a number but "1-2" a
// single keyword.
void ContentLexer::regular(ContentToken& token) {
  const size_t start = pos_;
  while (pos_ < data_.size() && is_regular(static_cast<unsigned char>(data_[pos_]))) ++pos_;
  const std::string_view text = data_.substr(start, pos_ - start);
  double value;
  if (parse_number(text, value)) {
    token.kind = ContentToken::Kind::Number;
    token.number = value;
  } else {
    token.kind = ContentToken::Kind::Keyword;
    token.text = std::string(text);
  }
}

// Relies on the position standing right behind the ID keyword, where next() leaves it.
void ContentLexer::skip_inline_image() {
  // One white-space byte follows ID; the data runs to "EI" standing between white space (or
  // the end of the data).
  if (pos_ < data_.size() && is_white(static_cast<unsigned char>(data_[pos_]))) ++pos_;
  while (pos_ + 1 < data_.size()) {
    const size_t at = data_.find("EI", pos_);
    if (at == std::string_view::npos) break;
    // The byte before may be the one that follows ID, so an image without data ends at once.
    const bool before = at == 0 || is_white(static_cast<unsigned char>(data_[at - 1]));
    // A delimiter also ends the keyword: "EI/" and "EI(" count, "EIx" does not.
    const bool after = at + 2 >= data_.size() || !is_regular(static_cast<unsigned char>(data_[at + 2]));
    // Moves on even when the match is refused, so that the search does not find the same place
    // again.
    pos_ = at + 2;
    if (before && after) return;
  }
  // Without a closing EI the rest counts as image data, and next() then returns End.
  pos_ = data_.size();
}

}  // namespace sorvane::platform::pdf_layout
