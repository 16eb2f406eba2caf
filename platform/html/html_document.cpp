#include "platform/html/html_document.hpp"
#include "platform/html/attribute_limit.hpp"
#include "platform/html/libxml_setup.hpp"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>

#include "base/errors.hpp"
#include "base/interruption.hpp"
#include "base/python_text.hpp"
#include "base/utf8.hpp"

namespace sorvane::platform::html {

namespace {

// The text as the selections see it: surrounding white space removed, NUL characters dropped.
// Most pages hold no NUL character: their text is read where it lies and `copy` stays empty.
std::string_view prepare_text(std::string_view html, std::string& copy) {
  size_t start = 0;
  size_t end = html.size();
  char32_t cp;
  while (start < end) {
    const size_t length = base::decode_utf8(html, start, cp);
    if (length == 0 || !base::is_space(cp)) break;
    start += length;
  }
  while (end > start) {
    size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(html[begin]) & 0xc0) == 0x80 && end - begin < 4) --begin;
    const size_t length = base::decode_utf8(html, begin, cp);
    if (length != end - begin || !base::is_space(cp)) break;
    end = begin;
  }
  const std::string_view text = html.substr(start, end - start);
  if (text.empty()) return "<html/>";
  if (!std::memchr(text.data(), '\0', text.size())) return text;
  // Copied in runs between NUL characters.
  copy.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const void* nul = std::memchr(text.data() + i, '\0', text.size() - i);
    const size_t stop = nul ? static_cast<size_t>(static_cast<const char*>(nul) - text.data()) : text.size();
    copy.append(text, i, stop - i);
    i = stop + 1;
  }
  if (copy.empty()) copy = "<html/>";
  return copy;
}

// Lone surrogates travel through the parser as private-use code points: a block of 2048 code
// points in planes 15 and 16 that the page does not use.
constexpr char32_t kFirstSurrogate = 0xd800;
constexpr char32_t kSurrogateBlock = 0x800;
constexpr char32_t kPrivateUseStart = 0xf0000;
constexpr size_t kBlockCount = (0x110000 - kPrivateUseStart) / kSurrogateBlock;

bool is_surrogate_at(std::string_view text, size_t i) {
  return i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xed &&
         (static_cast<unsigned char>(text[i + 1]) & 0xe0) == 0xa0 &&
         (static_cast<unsigned char>(text[i + 2]) & 0xc0) == 0x80;
}

void mark_block(char32_t cp, std::vector<bool>& used) {
  if (cp >= kPrivateUseStart && cp < 0x110000) used[(cp - kPrivateUseStart) / kSurrogateBlock] = true;
}

// The code point a numeric character reference at `i` ("&#...") names, or 0.
char32_t reference_at(std::string_view text, size_t i) {
  size_t pos = i + 2;
  const bool hex = pos < text.size() && (text[pos] == 'x' || text[pos] == 'X');
  if (hex) ++pos;
  char32_t value = 0;
  bool any = false;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else break;
    any = true;
    value = value * (hex ? 16 : 10) + static_cast<char32_t>(digit);
    if (value >= 0x110000) return 0;
  }
  return any ? value : 0;
}

// Replaces the lone surrogates of `text` by private-use code points, the result in `out` and
// `text` then viewing it; returns the base of the block used, or 0 when the text holds none
// (and is left as it is).
char32_t hide_surrogates(std::string_view& text, std::string& out) {
  // A lone surrogate's form starts with the byte 0xed, which most pages never hold.
  bool any = false;
  for (const char* at = static_cast<const char*>(std::memchr(text.data(), 0xed, text.size())); at && !any;
       at = static_cast<const char*>(std::memchr(at + 1, 0xed, text.size() - static_cast<size_t>(at + 1 - text.data())))) {
    any = is_surrogate_at(text, static_cast<size_t>(at - text.data()));
  }
  if (!any) return 0;
  // Blocks the page uses itself, directly or through a character reference, are not taken.
  std::vector<bool> used(kBlockCount, false);
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    const size_t length = base::decode_utf8(text, i, cp);
    if (length == 0) {
      ++i;
      continue;
    }
    mark_block(cp, used);
    if (cp == '&' && i + 1 < text.size() && text[i + 1] == '#') mark_block(reference_at(text, i), used);
    i += length;
  }
  size_t block = 0;
  while (block < kBlockCount && used[block]) ++block;
  if (block == kBlockCount)
    throw ValueError("The HTML text holds lone surrogates and private-use characters in every block they could be kept in");
  const char32_t base = kPrivateUseStart + static_cast<char32_t>(block) * kSurrogateBlock;
  std::string hidden;
  hidden.reserve(text.size() + text.size() / 3);
  for (size_t i = 0; i < text.size();) {
    if (!is_surrogate_at(text, i)) {
      hidden += text[i++];
      continue;
    }
    const char32_t surrogate = (static_cast<char32_t>(text[i] & 0x0f) << 12) |
                               (static_cast<char32_t>(text[i + 1] & 0x3f) << 6) | static_cast<char32_t>(text[i + 2] & 0x3f);
    base::append_utf8(hidden, base + (surrogate - kFirstSurrogate));
    i += 3;
  }
  out = std::move(hidden);
  text = out;
  return base;
}

char32_t surrogate_base(const xmlNode* node) {
  return node && node->doc ? static_cast<char32_t>(reinterpret_cast<std::uintptr_t>(node->doc->_private)) : 0;
}

// Text of the parser with the hidden surrogates given back in their three-byte form.
std::string restore(std::string_view text, char32_t base) {
  if (base == 0) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    const size_t length = static_cast<unsigned char>(text[i]) >= 0xf0 ? base::decode_utf8(text, i, cp) : 0;
    if (length == 4 && cp >= base && cp < base + kSurrogateBlock) {
      const char32_t surrogate = kFirstSurrogate + (cp - base);
      out += static_cast<char>(0xe0 | (surrogate >> 12));
      out += static_cast<char>(0x80 | ((surrogate >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (surrogate & 0x3f));
      i += 4;
      continue;
    }
    out += text[i++];
  }
  return out;
}

std::string restore(const xmlChar* text, const xmlNode* node) { return restore(xml_text_view(text), surrogate_base(node)); }

constexpr int kParseOptions = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_COMPACT | HTML_PARSE_NOERROR |
                              HTML_PARSE_NOWARNING | XML_PARSE_HUGE;

struct FreeContext {
  void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};

// A long page takes a while to parse: the parse asks whether to stop at each start tag, and
// a stop request halts the parser where it is, to be raised once libxml2 has returned (no
// exception may pass through its frames).
struct ParseStop {
  std::exception_ptr stopped;
};

void start_element_or_stop(void* ctx, const xmlChar* name, const xmlChar** attributes) {
  auto* context = static_cast<xmlParserCtxt*>(ctx);
  htmlDefaultSAXHandler.startElement(ctx, name, attributes);
  auto* stop = static_cast<ParseStop*>(context->_private);
  if (stop->stopped) return;
  try {
    base::poll_stop();
  } catch (...) {
    stop->stopped = std::current_exception();
    xmlStopParser(context);
  }
}

// Parses text that is whole, valid UTF-8 as reading it through the parser's "utf-8" converter
// does, without the converter: that converter only copies the page into a buffer of its own,
// which on a long page costs about as much as the parse itself. The parser is told the text is
// UTF-8 (so it never guesses another encoding from what it reads) and that its encoding is
// declared (so a charset named in a meta element is ignored, as the converter makes it be). A
// leading byte order mark, which the converter skips, is skipped here. Returns null where
// libxml2 fails (out of memory).
xmlDoc* parse_utf8(std::string_view text, const char* url, const std::function<void()>& text_read) {
  text = base::strip_bom(text);
  std::unique_ptr<xmlParserCtxt, FreeContext> context(xmlNewParserCtxt());
  if (!context) return nullptr;
  std::memcpy(context->sax, &htmlDefaultSAXHandler, sizeof(xmlSAXHandlerV1));
  ParseStop stop;
  context->_private = &stop;
  context->sax->startElement = &start_element_or_stop;
  // The parser reads a copy of the text (libxml2's own buffer, ended by a NUL character).
  xmlParserInputBuffer* buffer = xmlParserInputBufferCreateMem(text.data(), static_cast<int>(text.size()), XML_CHAR_ENCODING_NONE);
  if (!buffer) return nullptr;
  if (text_read) text_read();
  xmlParserInput* input = xmlNewIOInputStream(context.get(), buffer, XML_CHAR_ENCODING_NONE);
  if (!input) {
    xmlFreeParserInputBuffer(buffer);
    return nullptr;
  }
  // A new context has room for its first input: the push is not refused (and a refused input
  // is the parser's to free).
  if (inputPush(context.get(), input) < 0) return nullptr;
  htmlCtxtUseOptions(context.get(), kParseOptions);
  // Texts go into the parser's dictionary where libxml2 can share them (short runs of blanks
  // between tags, a few short texts) or into the node itself, as an XML parse does: a page's
  // tree then takes fewer and smaller allocations. Nothing writes to a parsed tree, so texts
  // shared that way are never changed.
  context->dictNames = 1;
  context->html = 1;
  context->charset = XML_CHAR_ENCODING_UTF8;
  input->encoding = xmlStrdup(reinterpret_cast<const xmlChar*>("utf-8"));
  input->filename = reinterpret_cast<char*>(xmlStrdup(reinterpret_cast<const xmlChar*>(url)));
  if (!input->encoding || !input->filename) return nullptr;
  htmlParseDocument(context.get());
  xmlDoc* doc = context->myDoc;
  context->myDoc = nullptr;
  if (stop.stopped) {
    xmlFreeDoc(doc);
    std::rethrow_exception(stop.stopped);
  }
  return doc;
}

// Parses the page: text that is not valid UTF-8 (a caller's bytes) goes through the converter,
// which reads it as the parser's own recovery does.
// `text_read` (when given) is called once the text is read no more.
xmlDoc* parse_page(std::string_view text, const char* url, const std::function<void()>& text_read = {}) {
  if (base::is_utf8(text)) return parse_utf8(text, url, text_read);
  xmlDoc* doc = htmlReadMemory(text.data(), static_cast<int>(text.size()), url, "utf-8", kParseOptions);
  if (text_read) text_read();
  return doc;
}

struct XPathContext {
  explicit XPathContext(xmlDoc* doc) : context(xmlXPathNewContext(doc)) {
    if (!context) throw std::bad_alloc();
  }
  ~XPathContext() { xmlXPathFreeContext(context); }
  xmlXPathContext* context;
};

struct XPathResult {
  ~XPathResult() { xmlXPathFreeObject(object); }
  xmlXPathObject* object = nullptr;
};

}  // namespace

std::optional<std::string_view> Node::name() const {
  if (!is_element()) return std::nullopt;
  return xml_text_view(node_->name);
}

std::optional<std::string> Node::attribute(std::string_view name) const {
  if (!is_element()) return std::nullopt;
  for (xmlAttr* attr = node_->properties; attr; attr = attr->next) {
    if (xml_text_view(attr->name) != name) continue;
    xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNode*>(attr));
    std::string out = restore(value, node_);
    xmlFree(value);
    return out;
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> Node::attributes() const {
  std::vector<std::pair<std::string, std::string>> out;
  if (!is_element()) return out;
  for (xmlAttr* attr = node_->properties; attr; attr = attr->next) {
    xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNode*>(attr));
    out.emplace_back(std::string(xml_text_view(attr->name)), restore(value, node_));
    xmlFree(value);
  }
  return out;
}

std::string Node::get() const {
  if (!node_) return {};
  if (is_text()) return restore(node_->content, node_);
  xmlOutputBuffer* out = xmlAllocOutputBuffer(nullptr);
  if (!out) throw std::bad_alloc();
  // The next sibling is not written: only the node itself, as an HTML serialiser writes it.
  htmlNodeDumpFormatOutput(out, node_->doc, node_, nullptr, 0);
  xmlOutputBufferFlush(out);
  std::string text = restore(std::string_view(reinterpret_cast<const char*>(xmlBufContent(out->buffer)), xmlBufUse(out->buffer)),
                             surrogate_base(node_));
  xmlOutputBufferClose(out);
  return text;
}

std::optional<std::string_view> Node::text_view() const {
  if (!is_text() || surrogate_base(node_) != 0) return std::nullopt;
  return xml_text_view(node_->content);
}

std::string Node::text_content() const {
  if (!node_) return {};
  xmlChar* content = xmlNodeGetContent(node_);
  std::string out = restore(content, node_);
  xmlFree(content);
  return out;
}

namespace {

bool is_text_or_element(const xmlNode* node) {
  return node->type == XML_ELEMENT_NODE || node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE;
}
bool is_element_node(const xmlNode* node) { return node->type == XML_ELEMENT_NODE; }

// The children that pass `keep`, counted first: the walks ask this of every element, and one
// allocation of the right size is much cheaper than a list grown child by child.
template <class Keep>
std::vector<Node> children_of(xmlNode* parent, Keep keep) {
  std::vector<Node> out;
  size_t count = 0;
  for (xmlNode* child = parent->children; child; child = child->next) count += keep(child) ? 1 : 0;
  if (count == 0) return out;
  out.reserve(count);
  for (xmlNode* child = parent->children; child; child = child->next)
    if (keep(child)) out.emplace_back(child);
  return out;
}

}  // namespace

std::vector<Node> Node::text_and_element_children() const {
  if (!is_element()) return {};
  return children_of(node_, is_text_or_element);
}

void Node::text_and_element_children(std::vector<Node>& out) const {
  out.clear();
  if (!is_element()) return;
  for (xmlNode* child = node_->children; child; child = child->next)
    if (is_text_or_element(child)) out.emplace_back(child);
}

std::vector<Node> Node::element_children() const {
  if (!is_element()) return {};
  return children_of(node_, is_element_node);
}

HtmlDocument::HtmlDocument(std::string url, std::string_view html, const std::function<void()>& text_read)
    : url_(std::move(url)) {
  prepare_libxml();
  // The caller's text is parsed where it lies unless it must be rewritten (NUL characters, lone
  // surrogates): a long page is not held twice more while it is parsed.
  std::string copy;
  std::string_view text = prepare_text(html, copy);
  const char32_t surrogates = hide_surrogates(text, copy);
  if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
    throw ValueError("HTML text of " + std::to_string(text.size()) + " bytes is too large to parse");
  check_tag_attributes(text);
  doc_.reset(parse_page(text, url_.c_str(), text_read));
  if (!doc_ || !xmlDocGetRootElement(doc_.get())) doc_.reset(parse_page("<html/>", url_.c_str()));
  if (!doc_) throw std::bad_alloc();
  doc_->_private = reinterpret_cast<void*>(static_cast<std::uintptr_t>(surrogates));
  find_body_and_head_meta();
}

Node HtmlDocument::root() const { return Node(xmlDocGetRootElement(doc_.get())); }

std::vector<Node> HtmlDocument::xpath(const Node& context, const std::string& expression) const {
  prepare_libxml();
  XPathContext ctx(doc_.get());
  ctx.context->node = context.raw();
  XPathResult result;
  result.object = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression.c_str()), ctx.context);
  if (!result.object) throw ValueError("Invalid XPath expression: " + expression);
  std::vector<Node> out;
  if (result.object->type == XPATH_NODESET && result.object->nodesetval)
    for (int i = 0; i < result.object->nodesetval->nodeNr; ++i) out.emplace_back(result.object->nodesetval->nodeTab[i]);
  return out;
}

std::vector<std::string> HtmlDocument::xpath_strings(const Node& context, const std::string& expression) const {
  prepare_libxml();
  XPathContext ctx(doc_.get());
  ctx.context->node = context.raw();
  XPathResult result;
  result.object = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression.c_str()), ctx.context);
  if (!result.object) throw ValueError("Invalid XPath expression: " + expression);
  std::vector<std::string> out;
  if (result.object->type == XPATH_NODESET) {
    if (result.object->nodesetval)
      for (int i = 0; i < result.object->nodesetval->nodeNr; ++i) {
        xmlChar* value = xmlNodeGetContent(result.object->nodesetval->nodeTab[i]);
        out.push_back(restore(value, context.raw()));
        xmlFree(value);
      }
  } else {
    xmlChar* value = xmlXPathCastToString(result.object);
    out.push_back(restore(xml_text_view(value), static_cast<char32_t>(reinterpret_cast<std::uintptr_t>(doc_->_private))));
    xmlFree(value);
  }
  return out;
}

namespace {

// Visits `root` and every node below it in document order, without recursion. The fixed
// selections below walk the tree this way rather than through XPath: the same nodes in the
// same order, without an expression to evaluate and a node set to build on every load. Stops
// early when `visit` answers true.
template <class Visit>
void each_in_order(xmlNode* root, Visit&& visit) {
  for (xmlNode* node = root; node;) {
    if (visit(node)) return;
    if (node->type == XML_ELEMENT_NODE && node->children) {
      node = node->children;
      continue;
    }
    while (node != root && !node->next) node = node->parent;
    if (node == root) break;
    node = node->next;
  }
}

// An element of that name and no namespace, as a name test of an XPath step matches it.
bool is_named(const xmlNode* node, const char* name) {
  return node && node->type == XML_ELEMENT_NODE && !node->ns &&
         xmlStrEqual(node->name, reinterpret_cast<const xmlChar*>(name));
}

}  // namespace

// "descendant-or-self::title/text()", the first
std::optional<std::string> HtmlDocument::first_title_text() const {
  std::optional<Node> first;
  each_in_order(root().raw(), [&](xmlNode* node) {
    if ((node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) && is_named(node->parent, "title"))
      first = Node(node);
    return first.has_value();
  });
  if (!first) return std::nullopt;
  return first->get();
}

// "descendant-or-self::body" and "descendant-or-self::head/meta". The parser opens a head or a
// body element only right under the root (it merges a misplaced tag of either into the one
// there, or drops it), so the root's children hold them all and the head's children its meta
// elements: a few nodes to look at instead of the whole tree.
void HtmlDocument::find_body_and_head_meta() {
  xmlNode* top = root().raw();
  for (xmlNode* child = top ? top->children : nullptr; child; child = child->next) {
    if (is_named(child, "body")) {
      body_.emplace_back(child);
    } else if (is_named(child, "head")) {
      for (xmlNode* item = child->children; item; item = item->next)
        if (is_named(item, "meta")) head_meta_.emplace_back(item);
    }
  }
}

}  // namespace sorvane::platform::html
