#include "sorvane/loader/google/google_docs_json_reader.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <unordered_set>
#include <vector>

#include "base/errors.hpp"
#include "base/json_values.hpp"
#include "base/json_file.hpp"
#include "base/text_file.hpp"
#include "base/utf8.hpp"

namespace sorvane::loader::google {

namespace {

// Every key the loader reads, anywhere in the document. A key missing here would make the
// loader see an absent member: keep this list in step with google_docs_json_loader.cpp.
const std::unordered_set<std::string_view>& read_keys() {
  static const std::unordered_set<std::string_view> keys = {
      "body", "bookmark", "bookmarkId", "bullet", "childTabs", "columnSpan", "content", "contentUri",
      "defaultFooterId", "defaultHeaderId", "description", "documentId", "documentStyle", "documentTab",
      "elements", "email", "embeddedObject", "equation", "evenPageFooterId", "evenPageHeaderId",
      "firstPageFooterId", "firstPageHeaderId", "footers", "footnoteId", "footnoteNumber", "footnoteReference",
      "footnotes", "glyphSymbol", "glyphType", "headers", "heading", "headingId", "horizontalRule", "id",
      "imageProperties", "inlineObjectElement", "inlineObjectId", "inlineObjectProperties", "inlineObjects",
      "link", "linkedContentReference", "listId", "listProperties", "lists", "name", "namedStyleType",
      "nestingLevel", "nestingLevels", "paragraph", "paragraphStyle", "person", "personProperties",
      "positionedObjectIds", "positionedObjectProperties", "positionedObjects", "richLink", "richLinkProperties",
      "rowSpan", "rows", "sectionBreak", "sheetsChartReference", "spreadsheetId", "tabId", "tabProperties", "table",
      "tableCellStyle", "tableCells", "tableHeader", "tableOfContents", "tableRowStyle", "tableRows", "tabs",
      "textRun", "textStyle", "title", "uri", "url", "useEvenPageHeaderFooter", "useFirstPageHeaderFooter",
  };
  return keys;
}

// Maps keyed by object, footnote, list, header and footer ids: their members are all kept.
bool is_id_keyed_map(std::string_view key) {
  return key == "inlineObjects" || key == "positionedObjects" || key == "footnotes" || key == "lists" ||
         key == "headers" || key == "footers";
}

// Keys whose values the loader tests for emptiness or truth: an object among them that lost
// all its members keeps a placeholder member, so it does not read as empty. Keep this list in
// step with the emptiness tests of google_docs_json_loader.cpp.
bool is_tested_for_emptiness(std::string_view key) {
  return key == "link" || key == "bullet" || key == "sheetsChartReference" || key == "heading" ||
         key == "bookmark" || key == "tableHeader" || key == "useFirstPageHeaderFooter" ||
         key == "useEvenPageHeaderFooter";
}

// The placeholder member; the loader never asks for it by name.
constexpr const char* kDroppedMembers = "\x01" "dropped";

// What a malformed document is told, in the words of its errors.
constexpr const char* kExpectedValue = "expected a value";
constexpr const char* kExpectedName = "expected a member name in double quotes";
constexpr const char* kExpectedColon = "expected ':' after a member name";
constexpr const char* kAfterMember = "expected ',' or '}' after an object member";
constexpr const char* kAfterItem = "expected ',' or ']' after a list item";
constexpr const char* kUnclosedString = "a string is not closed";
constexpr const char* kControlCharacter = "a control character stands unescaped in a string";
constexpr const char* kBadEscape = "an invalid escape in a string";
constexpr const char* kBadUnicodeEscape = "an invalid \\u escape in a string";
constexpr const char* kNotUtf8 = "bytes that are not UTF-8";

// A departure from the JSON grammar: the byte where it stands and what was wrong there.
struct Malformed {
  size_t at;
  std::string reason;
};

// A single-pass JSON reader (RFC 8259, as the host's json module reads it) that builds only
// the kept members and merely checks the dropped ones.
//
// \u escapes of UTF-16 surrogates are read as the host reads them: a high surrogate followed by
// the escape of a low one is one character, and any other surrogate stays a lone surrogate,
// kept in its three-byte form (as the core keeps lone surrogates of host text) and handed back
// to the host as that surrogate. Surrogates written as raw bytes are not UTF-8, and refused.
// Numbers beyond the range of a double are read as the host reads them: an integer keeps all
// its digits, any other number becomes an infinity of its sign.
class TrimmingParser {
 public:
  explicit TrimmingParser(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  Json parse() {
    // A document cut short (by a lack of memory, say) goes without taking more.
    Json root;
    skip_space();
    value(root, false, false);
    skip_space();
    if (p_ != end_) fail("unexpected text after the document's value");
    return root;
  }

 private:
  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  [[noreturn]] void fail(std::string reason) const { fail_at(p_, std::move(reason)); }
  [[noreturn]] void fail_at(const char* at, std::string reason) const {
    throw Malformed{static_cast<size_t>(at - begin_), std::move(reason)};
  }

  // The next byte; `reason` when the text ends here.
  char peek(const char* reason) const {
    if (p_ == end_) fail(reason);
    return *p_;
  }

  void expect(char c, const char* reason) {
    if (peek(reason) != c) fail(reason);
    ++p_;
  }

  void literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
      fail(kExpectedValue);
    p_ += word.size();
  }

  void enter() {
    if (++depth_ > base::MAX_JSON_DEPTH)
      fail("it nests deeper than " + std::to_string(base::MAX_JSON_DEPTH) + " levels");
  }

  // `keep_all_members`: the value is an id-keyed map, whose members are all kept.
  // `keep_non_empty`: the value must not turn empty by dropping members.
  void value(Json& out, bool keep_all_members, bool keep_non_empty) {
    switch (peek(kExpectedValue)) {
      case '{': object(out, keep_all_members, keep_non_empty); return;
      case '[': array(out); return;
      case '"': {
        std::string text;
        string(&text);
        out = std::move(text);
        return;
      }
      case 't': literal("true"); out = true; return;
      case 'f': literal("false"); out = false; return;
      case 'n': literal("null"); out = nullptr; return;
      default: number(&out);
    }
  }

  void skip_value() {
    switch (peek(kExpectedValue)) {
      case '{':
      case '[': {
        enter();
        const char close = *p_ == '{' ? '}' : ']';
        const bool members = close == '}';
        const char* after_item = members ? kAfterMember : kAfterItem;
        ++p_;
        skip_space();
        if (peek(members ? kExpectedName : kExpectedValue) == close) {
          ++p_;
          --depth_;
          return;
        }
        while (true) {
          if (members) {
            member_name(nullptr);
            skip_space();
            expect(':', kExpectedColon);
            skip_space();
          }
          skip_value();
          skip_space();
          if (peek(after_item) == ',') {
            ++p_;
            skip_space();
            continue;
          }
          expect(close, after_item);
          --depth_;
          return;
        }
      }
      case '"': string(nullptr); return;
      case 't': literal("true"); return;
      case 'f': literal("false"); return;
      case 'n': literal("null"); return;
      default: number(nullptr);
    }
  }

  void object(Json& out, bool keep_all_members, bool keep_non_empty) {
    enter();
    ++p_;
    out = Json::object();
    skip_space();
    if (peek(kExpectedName) == '}') {
      ++p_;
      --depth_;
      return;
    }
    bool dropped = false;
    std::string key;
    while (true) {
      key.clear();
      member_name(&key);
      skip_space();
      expect(':', kExpectedColon);
      skip_space();
      if (keep_all_members || read_keys().count(key)) {
        const bool child_keeps_all = !keep_all_members && is_id_keyed_map(key);
        // A repeated key keeps its first place and takes the last value, as the full reader does.
        value(out[key], child_keeps_all, !keep_all_members && is_tested_for_emptiness(key));
      } else {
        dropped = true;
        skip_value();
      }
      skip_space();
      if (peek(kAfterMember) == ',') {
        ++p_;
        skip_space();
        continue;
      }
      expect('}', kAfterMember);
      break;
    }
    if (dropped && keep_non_empty && out.empty()) out[kDroppedMembers] = nullptr;
    --depth_;
  }

  void array(Json& out) {
    enter();
    ++p_;
    out = Json::array();
    skip_space();
    if (peek(kExpectedValue) == ']') {
      ++p_;
      --depth_;
      return;
    }
    while (true) {
      out.push_back(Json());
      value(out.back(), false, false);
      skip_space();
      if (peek(kAfterItem) == ',') {
        ++p_;
        skip_space();
        continue;
      }
      expect(']', kAfterItem);
      break;
    }
    --depth_;
  }

  // The four hex digits of a \u escape whose backslash stands at `escape` (a bad one is
  // reported at its "u").
  unsigned hex4(const char* escape) {
    if (end_ - p_ < 4) fail_at(escape + 1, kBadUnicodeEscape);
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      value <<= 4;
      if (c >= '0' && c <= '9') value |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= static_cast<unsigned>(c - 'A' + 10);
      else fail_at(escape + 1, kBadUnicodeEscape);
    }
    return value;
  }

  static bool is_high_surrogate(unsigned unit) { return unit >= 0xd800 && unit <= 0xdbff; }
  static bool is_low_surrogate(unsigned unit) { return unit >= 0xdc00 && unit <= 0xdfff; }

  // The character of a \u escape whose "\u" was read; a high surrogate takes the escape of a
  // low one that follows it, and is left alone otherwise.
  char32_t unicode_escape(const char* escape) {
    const unsigned unit = hex4(escape);
    if (!is_high_surrogate(unit) || end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return unit;
    const char* next = p_;
    p_ += 2;
    const unsigned low = hex4(next);
    if (is_low_surrogate(low)) return 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
    p_ = next;  // read again as an escape of its own
    return unit;
  }

  // An object member's name: a string.
  void member_name(std::string* out) {
    if (peek(kExpectedName) != '"') fail(kExpectedName);
    string(out);
  }

  // A string token; its decoded text goes to `out` unless that is null.
  void string(std::string* out) {
    const char* opening = p_;
    ++p_;  // the opening quote
    while (true) {
      const char* run = p_;
      while (p_ != end_) {
        const unsigned char c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      if (out) out->append(run, static_cast<size_t>(p_ - run));
      if (p_ == end_) fail_at(opening, kUnclosedString);
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return;
      }
      if (c < 0x20) fail(kControlCharacter);
      if (c >= 0x80) {
        char32_t code_point;
        const size_t length = base::decode_utf8(std::string_view(p_, static_cast<size_t>(end_ - p_)), 0, code_point);
        // Not UTF-8: the caller reports the bytes as the text decoder does.
        if (length == 0 || (code_point >= 0xd800 && code_point <= 0xdfff)) fail(kNotUtf8);
        if (out) out->append(p_, length);
        p_ += length;
        continue;
      }
      const char* escape = p_++;  // a backslash
      if (p_ == end_) fail_at(opening, kUnclosedString);
      char32_t code_point;
      switch (*p_++) {
        case '"': code_point = '"'; break;
        case '\\': code_point = '\\'; break;
        case '/': code_point = '/'; break;
        case 'b': code_point = '\b'; break;
        case 'f': code_point = '\f'; break;
        case 'n': code_point = '\n'; break;
        case 'r': code_point = '\r'; break;
        case 't': code_point = '\t'; break;
        case 'u': code_point = unicode_escape(escape); break;
        default: fail_at(escape, kBadEscape);
      }
      // A lone surrogate goes in its three-byte form.
      if (out) base::append_utf8(*out, code_point);
    }
  }

  // A number token as the host's reader takes it: the longest prefix that is a number (what
  // follows, such as the "." of "1.", is the next token's concern). Its value goes to `out`
  // unless that is null.
  void number(Json* out) {
    const char* start = p_;
    const auto digit_at = [&](const char* at) { return at != end_ && *at >= '0' && *at <= '9'; };
    const auto digits = [&] {
      while (digit_at(p_)) ++p_;
    };
    const bool negative = p_ != end_ && *p_ == '-';
    if (negative) ++p_;
    if (!digit_at(p_)) fail_at(start, kExpectedValue);
    if (*p_ == '0') ++p_;
    else digits();
    bool integral = true;
    if (p_ != end_ && *p_ == '.' && digit_at(p_ + 1)) {
      ++p_;
      integral = false;
      digits();
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      const char* sign = p_ + 1;
      if (sign != end_ && (*sign == '+' || *sign == '-')) ++sign;
      if (digit_at(sign)) {
        p_ = sign;
        integral = false;
        digits();
      }
    }
    if (!out) return;
    const std::string token(start, p_);
    if (integral) {
      errno = 0;
      if (negative) {
        const long long value = std::strtoll(token.c_str(), nullptr, 10);
        if (errno == 0) {
          *out = static_cast<int64_t>(value);
          return;
        }
      } else {
        const unsigned long long value = std::strtoull(token.c_str(), nullptr, 10);
        if (errno == 0) {
          *out = static_cast<uint64_t>(value);
          return;
        }
      }
      // Beyond the 64-bit range, integers keep their digits.
      *out = big_integer(token);
      return;
    }
    // Beyond the range of a double, strtod gives an infinity of the number's sign.
    *out = std::strtod(token.c_str(), nullptr);
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  size_t depth_ = 0;
};

// "line L, column C" of a byte offset, counted in characters as the host counts them in the
// decoded text (a lone surrogate's three-byte form is one character, as it is one there).
std::string text_position(std::string_view text, size_t byte) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < byte && i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xc0) == 0x80) continue;
    if (c == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

[[noreturn]] void refuse(std::string_view source, std::string_view text, size_t byte, std::string_view reason) {
  throw ValueError("Google Docs JSON '" + std::string(source) + "' is not valid JSON: " + std::string(reason) +
                   " at " + text_position(text, byte));
}

}  // namespace

Json parse_google_docs_json(const std::string& text, std::string_view source) {
  // Text is decoded before it is read, so bytes that are not UTF-8 fail as the decoder fails,
  // wherever they stand.
  const auto check_decodes = [&] { base::check_utf8(text); };
  if (text.rfind(base::UTF8_BOM, 0) == 0) {
    check_decodes();
    refuse(source, text, 0, "it starts with a byte order mark");
  }
  try {
    return TrimmingParser(text).parse();
  } catch (const Malformed& malformed) {
    check_decodes();
    refuse(source, text, malformed.at, malformed.reason);
  }
}

Json read_google_docs_json(const std::string& path) {
  return parse_google_docs_json(base::read_file_bytes(path), path);
}

}  // namespace sorvane::loader::google
