/*
 * Turns a CSS selector into an XPath 1.0 expression and evaluates XPath expressions on a parsed
 * page through libxml2. The CSS parser walks its text once with a single position: each method
 * starts reading where the previous one stopped, so the order of the calls is the grammar. A
 * caller passes the translated text, or an expression of its own, to select_xpath. The results
 * point into the document's tree, so the document must outlive them, and selected_text reads those
 * nodes again when their text is wanted.
 */
#include "platform/crawler/selector.hpp"

#include <libxml/HTMLtree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cctype>
#include <cstdio>

#include "base/errors.hpp"

namespace sorvane::platform::crawler {

namespace {

// libxml2 hands back null for absent text; it becomes an empty view here. The view owns nothing
// and lasts only as long as the buffer behind it.
std::string_view as_view(const xmlChar* text) {
  return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// XPath 1.0 has no escape inside a string literal, so the delimiter is chosen by the quotes the
// text contains. Text with both kinds is cut at each apostrophe and joined by concat: a'b"c
// becomes concat('a', "'", 'b"c').
std::string literal(std::string_view text) {
  if (text.find('\'') == std::string_view::npos) return "'" + std::string(text) + "'";
  if (text.find('"') == std::string_view::npos) return "\"" + std::string(text) + "\"";
  std::string out = "concat(";
  size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    size_t quote = text.find('\'', start);
    if (!first) out += ", ";
    first = false;
    // An apostrophe becomes a piece of its own in double quotes; the other pieces hold no
    // apostrophe and can stand in single quotes. Since both kinds of quote occur here, there are
    // at least the two arguments concat requires.
    if (quote == start) {
      out += "\"'\"";
      start = quote + 1;
      continue;
    }
    if (quote == std::string_view::npos) quote = text.size();
    out += "'" + std::string(text.substr(start, quote - start)) + "'";
    start = quote;
  }
  return out + ")";
}

// Recursive-descent translator from CSS to XPath. It keeps only a view of the selector, so that
// text must live until parse() returns.
class CssParser {
 public:
  explicit CssParser(std::string_view css) : css_(css) {}

  // Each comma-separated selector is translated separately and the results are joined with XPath's
  // union operator: "a, b" becomes "descendant-or-self::a | descendant-or-self::b".
  std::string parse() {
    std::vector<std::string> groups;
    while (true) {
      skip_space();
      groups.push_back(selector());
      skip_space();
      if (at_end()) break;
      if (peek() != ',') fail("unexpected character");
      ++pos_;
    }
    std::string out;
    for (const auto& g : groups) out += (out.empty() ? "" : " | ") + g;
    return out;
  }

 private:
  // The position reported is a zero-based byte offset, taken at the point where parsing stopped.
  [[noreturn]] void fail(const char* why) const {
    throw ValueError("unsupported CSS selector " + std::string(css_) + ": " + why + " at position " +
                     std::to_string(pos_));
  }
  bool at_end() const { return pos_ >= css_.size(); }
  // The '\0' at the end matches none of the characters the callers compare with, so a truncated
  // selector ends in their error branch instead of a read past the text.
  char peek() const { return at_end() ? '\0' : css_[pos_]; }
  void skip_space() {
    while (!at_end() && std::isspace(static_cast<unsigned char>(peek()))) ++pos_;
  }
  // Bytes from 0x80 up count as name characters, which lets UTF-8 names through whole. The cast to
  // unsigned char is needed because isalnum is undefined for negative values.
  static bool ident_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || static_cast<unsigned char>(c) >= 0x80;
  }
  std::string ident() {
    const size_t start = pos_;
    while (!at_end() && ident_char(peek())) ++pos_;
    if (start == pos_) fail("a name was expected");
    return std::string(css_.substr(start, pos_ - start));
  }
  // A quoted value runs to the next quote of the same kind, and a backslash has no special meaning
  // in it. An unquoted value must be a plain name.
  std::string value() {
    if (peek() == '"' || peek() == '\'') {
      const char quote = peek();
      ++pos_;
      const size_t start = pos_;
      while (!at_end() && peek() != quote) ++pos_;
      if (at_end()) fail("unterminated string");
      std::string out(css_.substr(start, pos_ - start));
      ++pos_;
      return out;
    }
    return ident();
  }

  // One compound selector (type and tests) as an XPath step without axis.
  std::string sequence() {
    // A compound without a type, such as ".x", keeps "*" and so tests elements of every name.
    std::string tag = "*";
    if (peek() == '*') {
      ++pos_;
    } else if (ident_char(peek())) {
      tag = ident();
      // The libxml2 HTML parser stores element names in lower case and XPath compares names by
      // case, so "DIV" has to become "div" to match.
      for (char& c : tag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::vector<std::string> tests;
    while (!at_end()) {
      const char c = peek();
      if (c == '#') {
        ++pos_;
        tests.push_back("@id = " + literal(ident()));
      } else if (c == '.') {
        ++pos_;
        // Padding both the attribute and the name with spaces makes this a whole-word test: "btn"
        // is found in "btn big" but not in "btn-big". normalize-space first turns tabs and line
        // breaks into single spaces.
        tests.push_back("@class and contains(concat(' ', normalize-space(@class), ' '), " + literal(" " + ident() + " ") + ")");
      } else if (c == '[') {
        ++pos_;
        skip_space();
        std::string name = ident();
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        skip_space();
        const std::string attr = "@" + name;
        if (peek() == ']') {
          ++pos_;
          // A bare [name] tests only that the attribute exists; an empty value passes too.
          tests.push_back(attr);
          continue;
        }
        // Either "=" or one of the five two-character operators; the text is kept so that the
        // value can be read before the test is built.
        std::string op;
        if (peek() == '=') {
          op = "=";
          ++pos_;
        } else if (pos_ + 1 < css_.size() && css_[pos_ + 1] == '=' && std::string_view("~^$*|").find(peek()) != std::string_view::npos) {
          op = std::string(css_.substr(pos_, 2));
          pos_ += 2;
        } else {
          fail("unknown attribute test");
        }
        skip_space();
        const std::string v = value();
        skip_space();
        if (peek() != ']') fail("']' expected");
        ++pos_;
        const std::string lit = literal(v);
        // Except for plain equality, each test first requires the attribute, because XPath treats
        // a missing one as an empty string in string functions. The last branch is "|=": the value
        // "en" accepts "en" and "en-US" but not "english".
        if (op == "=") tests.push_back(attr + " = " + lit);
        else if (op == "~=") tests.push_back(attr + " and contains(concat(' ', normalize-space(" + attr + "), ' '), " + literal(" " + v + " ") + ")");
        else if (op == "^=") tests.push_back(attr + " and starts-with(" + attr + ", " + lit + ")");
        else if (op == "$=") tests.push_back(attr + " and substring(" + attr + ", string-length(" + attr + ") - " + std::to_string(v.size()) + " + 1) = " + lit);
        else if (op == "*=") tests.push_back(attr + " and contains(" + attr + ", " + lit + ")");
        else tests.push_back(attr + " and (" + attr + " = " + lit + " or starts-with(" + attr + ", " + literal(v + "-") + "))");
      } else {
        break;
      }
    }
    std::string step = tag;
    if (!tests.empty()) {
      step += "[";
      // Each test gets its own parentheses, so an "and" or "or" inside one cannot regroup with its
      // neighbours: "a[x][y]" gives "a[(@x) and (@y)]".
      for (size_t i = 0; i < tests.size(); ++i) step += (i ? " and (" : "(") + tests[i] + ")";
      step += "]";
    }
    return step;
  }

  // Reads one selector up to a comma or the end of the text. The first step includes the context
  // node itself, and each combinator then appends a step: "div > p::text" becomes
  // "descendant-or-self::div/p/text()".
  std::string selector() {
    std::string out = "descendant-or-self::" + sequence();
    while (true) {
      // Remembered to tell whether white space was passed, since that space is itself the
      // descendant combinator.
      const size_t before = pos_;
      skip_space();
      if (at_end() || peek() == ',') return out;
      if (peek() == ':' && pos_ + 1 < css_.size() && css_[pos_ + 1] == ':') {
        pos_ += 2;
        const std::string name = ident();
        if (name == "text") {
          out += "/text()";
        } else if (name == "attr") {
          if (peek() != '(') fail("'(' expected");
          ++pos_;
          skip_space();
          std::string attr = ident();
          for (char& ch : attr) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
          skip_space();
          if (peek() != ')') fail("')' expected");
          ++pos_;
          out += "/@" + attr;
        } else {
          fail("unknown pseudo-element");
        }
        skip_space();
        if (!at_end() && peek() != ',') fail("a pseudo-element ends the selector");
        return out;
      }
      if (peek() == '>') {
        ++pos_;
        skip_space();
        out += "/" + sequence();
      } else if (pos_ > before) {
        out += "/descendant-or-self::*/" + sequence();
      } else {
        fail("unexpected character");
      }
    }
  }

  std::string_view css_;
  size_t pos_ = 0;
};

// Owns the evaluation context. A failed allocation throws here, so code holding one of these never
// sees a null context.
struct XPathContext {
  explicit XPathContext(xmlDoc* doc) : context(xmlXPathNewContext(doc)) {
    if (!context) throw std::bad_alloc();
  }
  ~XPathContext() { xmlXPathFreeContext(context); }
  xmlXPathContext* context;
};

// Frees the compiled expression on every way out of select_xpath, including the throws after
// compilation.
struct CompiledXPath {
  ~CompiledXPath() {
    if (expr) xmlXPathFreeCompExpr(expr);
  }
  xmlXPathCompExpr* expr = nullptr;
};

struct XPathObject {
  ~XPathObject() {
    if (object) xmlXPathFreeObject(object);
  }
  xmlXPathObject* object = nullptr;
};

// Whole numbers get a ".0", so count(//a) with three links gives "3.0". Others are printed with 17
// significant digits, enough to read the same double back: 0.5 stays "0.5", while 0.1 becomes
// "0.10000000000000001".
std::string number_text(double value) {
  if (value == static_cast<double>(static_cast<long long>(value))) return std::to_string(static_cast<long long>(value)) + ".0";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

}  // namespace

std::string css_to_xpath(std::string_view css) {
  // Without this check a blank selector would pass the parser as "*" and select every element.
  if (css.find_first_not_of(" \t\r\n\f") == std::string_view::npos) throw ValueError("empty CSS selector");
  return CssParser(css).parse();
}

std::vector<Selected> select_xpath(const html::HtmlDocument& doc, xmlNode* context, const std::string& expression) {
  xmlNode* root = doc.root().raw();
  XPathContext ctx(root->doc);
  // Relative expressions start from this node; one beginning with "/" still starts at the
  // document.
  ctx.context->node = context ? context : root;
  CompiledXPath compiled;
  compiled.expr = xmlXPathCompile(BAD_CAST expression.c_str());
  if (!compiled.expr) throw ValueError("XPath error: Invalid expression in " + expression);
  XPathObject result;
  result.object = xmlXPathCompiledEval(compiled.expr, ctx.context);
  if (!result.object) throw ValueError("XPath error: cannot evaluate " + expression);
  std::vector<Selected> out;
  xmlXPathObject* obj = result.object;
  switch (obj->type) {
    case XPATH_NODESET:
      if (obj->nodesetval) {
        for (int i = 0; i < obj->nodesetval->nodeNr; ++i) {
          xmlNode* n = obj->nodesetval->nodeTab[i];
          if (n->type == XML_ATTRIBUTE_NODE) {
            // xmlNodeGetContent returns an allocated copy, which has to be released with xmlFree
            // once its text is in the result.
            xmlChar* value = xmlNodeGetContent(n);
            out.push_back(Selected{Selected::Kind::Attribute, n->parent, std::string(as_view(value))});
            xmlFree(value);
          } else if (n->type == XML_ELEMENT_NODE || n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE ||
                     n->type == XML_COMMENT_NODE) {
            // Other node types, such as the document node that "/" selects, are left out of the
            // results.
            out.push_back(Selected{Selected::Kind::Node, n, {}});
          }
        }
      }
      break;
    case XPATH_STRING:
      out.push_back(Selected{Selected::Kind::Value, nullptr, std::string(as_view(obj->stringval))});
      break;
    case XPATH_NUMBER:
      out.push_back(Selected{Selected::Kind::Value, nullptr, number_text(obj->floatval)});
      break;
    case XPATH_BOOLEAN:
      out.push_back(Selected{Selected::Kind::Value, nullptr, obj->boolval ? "True" : "False"});
      break;
    default:
      break;
  }
  return out;
}

// Attribute and computed results already carry their text. A comment node stores only its inner
// text, so the delimiters are put back around it.
std::string selected_text(const Selected& item) {
  if (item.kind != Selected::Kind::Node) return item.value;
  if (item.node->type == XML_ELEMENT_NODE) return html::Node(item.node).get();
  if (item.node->type == XML_COMMENT_NODE) return "<!--" + std::string(as_view(item.node->content)) + "-->";
  return std::string(as_view(item.node->content));
}

}  // namespace sorvane::platform::crawler
