#include "sorvane/loader/google/google_docs_json_reader.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <unordered_set>
#include <vector>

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

// Any departure from the JSON grammar: the caller hands the text to the full reader, which
// reports it exactly.
struct Malformed {};

// A single-pass JSON reader (RFC 8259, as nlohmann's parser accepts it) that builds only the
// kept members and merely checks the dropped ones. It never decides what counts as an error
// message: on anything unusual it gives up and the full reader takes over.
class TrimmingParser {
 public:
  explicit TrimmingParser(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  Json parse() {
    Json root;
    skip_space();
    value(root, false, false);
    skip_space();
    if (p_ != end_) throw Malformed{};
    return root;
  }

 private:
  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  char peek() const {
    if (p_ == end_) throw Malformed{};
    return *p_;
  }

  void expect(char c) {
    if (peek() != c) throw Malformed{};
    ++p_;
  }

  void literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) throw Malformed{};
    p_ += word.size();
  }

  void enter() {
    if (++depth_ > base::MAX_JSON_DEPTH) throw Malformed{};
  }

  // `keep_all_members`: the value is an id-keyed map, whose members are all kept.
  // `keep_non_empty`: the value must not turn empty by dropping members.
  void value(Json& out, bool keep_all_members, bool keep_non_empty) {
    switch (peek()) {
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
    switch (peek()) {
      case '{':
      case '[': {
        enter();
        const char close = *p_ == '{' ? '}' : ']';
        const bool members = close == '}';
        ++p_;
        skip_space();
        if (peek() == close) {
          ++p_;
          --depth_;
          return;
        }
        while (true) {
          if (members) {
            string(nullptr);
            skip_space();
            expect(':');
            skip_space();
          }
          skip_value();
          skip_space();
          if (peek() == ',') {
            ++p_;
            skip_space();
            continue;
          }
          expect(close);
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
    if (peek() == '}') {
      ++p_;
      --depth_;
      return;
    }
    bool dropped = false;
    std::string key;
    while (true) {
      key.clear();
      string(&key);
      skip_space();
      expect(':');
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
      if (peek() == ',') {
        ++p_;
        skip_space();
        continue;
      }
      expect('}');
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
    if (peek() == ']') {
      ++p_;
      --depth_;
      return;
    }
    while (true) {
      out.push_back(Json());
      value(out.back(), false, false);
      skip_space();
      if (peek() == ',') {
        ++p_;
        skip_space();
        continue;
      }
      expect(']');
      break;
    }
    --depth_;
  }

  unsigned hex4() {
    if (end_ - p_ < 4) throw Malformed{};
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      value <<= 4;
      if (c >= '0' && c <= '9') value |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= static_cast<unsigned>(c - 'A' + 10);
      else throw Malformed{};
    }
    return value;
  }

  // A string token; its decoded text goes to `out` unless that is null.
  void string(std::string* out) {
    expect('"');
    while (true) {
      const char* run = p_;
      while (p_ != end_) {
        const unsigned char c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      if (out) out->append(run, static_cast<size_t>(p_ - run));
      const unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++p_;
        return;
      }
      if (c < 0x20) throw Malformed{};
      if (c >= 0x80) {
        char32_t code_point;
        const size_t length = base::decode_utf8(std::string_view(p_, static_cast<size_t>(end_ - p_)), 0, code_point);
        if (length == 0 || (code_point >= 0xd800 && code_point <= 0xdfff)) throw Malformed{};
        if (out) out->append(p_, length);
        p_ += length;
        continue;
      }
      ++p_;  // a backslash
      const char escape = peek();
      ++p_;
      char32_t code_point;
      switch (escape) {
        case '"': code_point = '"'; break;
        case '\\': code_point = '\\'; break;
        case '/': code_point = '/'; break;
        case 'b': code_point = '\b'; break;
        case 'f': code_point = '\f'; break;
        case 'n': code_point = '\n'; break;
        case 'r': code_point = '\r'; break;
        case 't': code_point = '\t'; break;
        case 'u': {
          code_point = hex4();
          if (code_point >= 0xdc00 && code_point <= 0xdfff) throw Malformed{};
          if (code_point >= 0xd800 && code_point <= 0xdbff) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') throw Malformed{};
            p_ += 2;
            const unsigned low = hex4();
            if (low < 0xdc00 || low > 0xdfff) throw Malformed{};
            code_point = 0x10000 + ((code_point - 0xd800) << 10) + (low - 0xdc00);
          }
          break;
        }
        default: throw Malformed{};
      }
      if (out) base::append_utf8(*out, code_point);
    }
  }

  // A number token; its value goes to `out` unless that is null (it is still checked to be
  // finite, as the full reader refuses 1e400 wherever it stands).
  void number(Json* out) {
    const char* start = p_;
    const auto digits = [&] {
      const char* first = p_;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      return p_ != first;
    };
    const bool negative = p_ != end_ && *p_ == '-';
    if (negative) ++p_;
    if (p_ != end_ && *p_ == '0') ++p_;
    else if (!digits()) throw Malformed{};
    bool integral = true;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      integral = false;
      if (!digits()) throw Malformed{};
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      integral = false;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) throw Malformed{};
    }
    if (integral && !out) return;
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
    }
    const double value = std::strtod(token.c_str(), nullptr);
    if (!std::isfinite(value)) throw Malformed{};
    // Beyond the 64-bit range, integers keep their digits, as the full reader keeps them.
    if (integral) *out = big_integer(token);
    else if (out) *out = value;
  }

  const char* p_;
  const char* end_;
  size_t depth_ = 0;
};

}  // namespace

Json parse_google_docs_json(const std::string& text) {
  // A byte order mark is refused by the full reader; nlohmann's own parser would skip it.
  if (text.rfind(base::UTF8_BOM, 0) != 0) {
    try {
      return TrimmingParser(text).parse();
    } catch (const Malformed&) {
    }
  }
  // Bad input: the full reader raises the error with its exact kind, message and position.
  return base::parse_json_text(text);
}

Json read_google_docs_json(const std::string& path) { return parse_google_docs_json(base::read_file_bytes(path)); }

}  // namespace sorvane::loader::google
