#include "platform/html/html_document.hpp"
#include "platform/html/libxml_setup.hpp"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <limits>
#include <mutex>

#include "base/errors.hpp"
#include "base/python_text.hpp"
#include "base/utf8.hpp"

namespace sorvane::platform::html {

namespace {

// The text as the selections see it: surrounding white space removed, NUL characters dropped.
std::string prepare_text(std::string_view html) {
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
  std::string out;
  out.reserve(end - start);
  for (size_t i = start; i < end; ++i)
    if (html[i] != '\0') out += html[i];
  if (out.empty()) out = "<html/>";
  return out;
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
    std::string out(xml_text_view(value));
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
    out.emplace_back(std::string(xml_text_view(attr->name)), std::string(xml_text_view(value)));
    xmlFree(value);
  }
  return out;
}

std::string Node::get() const {
  if (!node_) return {};
  if (is_text()) return std::string(xml_text_view(node_->content));
  xmlOutputBuffer* out = xmlAllocOutputBuffer(nullptr);
  if (!out) throw std::bad_alloc();
  // The next sibling is not written: only the node itself, as an HTML serialiser writes it.
  htmlNodeDumpFormatOutput(out, node_->doc, node_, nullptr, 0);
  xmlOutputBufferFlush(out);
  std::string text(reinterpret_cast<const char*>(xmlBufContent(out->buffer)), xmlBufUse(out->buffer));
  xmlOutputBufferClose(out);
  return text;
}

std::vector<Node> Node::text_and_element_children() const {
  std::vector<Node> out;
  if (!is_element()) return out;
  for (xmlNode* child = node_->children; child; child = child->next)
    if (child->type == XML_ELEMENT_NODE || child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE)
      out.emplace_back(child);
  return out;
}

std::vector<Node> Node::element_children() const {
  std::vector<Node> out;
  if (!is_element()) return out;
  for (xmlNode* child = node_->children; child; child = child->next)
    if (child->type == XML_ELEMENT_NODE) out.emplace_back(child);
  return out;
}

HtmlDocument::HtmlDocument(std::string url, std::string_view html) : url_(std::move(url)) {
  prepare_libxml();
  const std::string text = prepare_text(html);
  if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
    throw ValueError("HTML text of " + std::to_string(text.size()) + " bytes is too large to parse");
  const int options = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_COMPACT | HTML_PARSE_NOERROR |
                      HTML_PARSE_NOWARNING | XML_PARSE_HUGE;
  doc_.reset(htmlReadMemory(text.data(), static_cast<int>(text.size()), url_.c_str(), "utf-8", options));
  if (!doc_ || !xmlDocGetRootElement(doc_.get())) {
    static constexpr std::string_view kEmpty = "<html/>";
    doc_.reset(htmlReadMemory(kEmpty.data(), static_cast<int>(kEmpty.size()), url_.c_str(), "utf-8", options));
  }
  if (!doc_) throw std::bad_alloc();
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
        out.emplace_back(xml_text_view(value));
        xmlFree(value);
      }
  } else {
    xmlChar* value = xmlXPathCastToString(result.object);
    out.emplace_back(xml_text_view(value));
    xmlFree(value);
  }
  return out;
}

std::vector<Node> HtmlDocument::head_meta() const { return xpath(root(), "descendant-or-self::head/meta"); }

std::optional<std::string> HtmlDocument::first_title_text() const {
  const auto nodes = xpath(root(), "descendant-or-self::title/text()");
  if (nodes.empty()) return std::nullopt;
  return nodes.front().get();
}

std::vector<Node> HtmlDocument::body() const { return xpath(root(), "descendant-or-self::body"); }

}  // namespace sorvane::platform::html
