#pragma once
// A parsed HTML page on libxml2 and the node selections the HTML loaders run on it. The page is
// parsed as the crawler selections parse it: the text trimmed and freed of NUL characters,
// read as UTF-8 with error recovery, no network access, compact text nodes and no depth limit;
// the tree is libxml2's own (implied html, head and body elements, no implied tbody).
//
// Host text may hold lone surrogates, kept as their three-byte form, which is not UTF-8 and
// which the parser would drop. They are parsed as private-use characters of a block the page
// itself does not use, and every accessor that returns text gives them back as surrogates.

#include <libxml/tree.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvane::platform::html {

// One node of a page: an element or a text node. A plain handle, valid while its page lives.
class Node {
 public:
  Node() = default;
  explicit Node(xmlNode* node) : node_(node) {}

  bool valid() const { return node_ != nullptr; }
  bool is_element() const { return node_ && node_->type == XML_ELEMENT_NODE; }
  bool is_text() const { return node_ && (node_->type == XML_TEXT_NODE || node_->type == XML_CDATA_SECTION_NODE); }
  xmlNode* raw() const { return node_; }

  // The tag name (lower case, as the parser reports it); nullopt for a text node.
  std::optional<std::string_view> name() const;
  // An attribute's value with references decoded; nullopt when absent. Only for elements.
  std::optional<std::string> attribute(std::string_view name) const;
  // Every attribute, in document order.
  std::vector<std::pair<std::string, std::string>> attributes() const;
  // A text node's text, or an element serialised as HTML markup (start tag, content, end tag).
  std::string get() const;
  // A text node's text as the page holds it, without a copy; nullopt for other nodes and where
  // the text must be rewritten to be returned (a page with lone surrogates), as get() does.
  std::optional<std::string_view> text_view() const;
  // The text of the node and all its descendants, joined.
  std::string text_content() const;
  // The direct text-node and element children in document order ("text() | *").
  std::vector<Node> text_and_element_children() const;
  // The same children into `out`, in place of what it held: a walk reuses one list per depth.
  void text_and_element_children(std::vector<Node>& out) const;
  // The direct element children in document order ("*").
  std::vector<Node> element_children() const;

  bool operator==(const Node& other) const { return node_ == other.node_; }

 private:
  xmlNode* node_ = nullptr;
};

class HtmlDocument {
 public:
  // Parses `html`; `url` is the page address the document answers with. A page whose start
  // tags would cost the parser too many attribute comparisons is refused (TooManyAttributesError).
  // `text_read`, when given, is called once `html` is read no more, as soon as the parser holds
  // a copy of its own: a caller may free the text there, so that a long page is not held twice
  // while its tree grows. It is called at most once, and not when the constructor throws first.
  HtmlDocument(std::string url, std::string_view html, const std::function<void()>& text_read = {});

  const std::string& url() const { return url_; }
  // The root element (the html element of any page).
  Node root() const;

  // The nodes an XPath 1.0 expression selects relative to `context` (node sets only; other
  // results give an empty list). Raises ValueError for an expression that does not compile.
  std::vector<Node> xpath(const Node& context, const std::string& expression) const;
  // The string results of an expression such as "name()" or ".../text()", relative to `context`.
  std::vector<std::string> xpath_strings(const Node& context, const std::string& expression) const;

  // The fixed selections of the HTML loaders, relative to the root element. Every load asks for
  // the body and the head's meta elements, so both are found by one walk when the page is read
  // (the tree does not change afterwards).
  const std::vector<Node>& head_meta() const { return head_meta_; }  // "head > meta"
  std::optional<std::string> first_title_text() const;                // "title::text", first result
  const std::vector<Node>& body() const { return body_; }            // "body"

 private:
  struct Free {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
  };
  void find_body_and_head_meta();

  std::string url_;
  std::unique_ptr<xmlDoc, Free> doc_;
  std::vector<Node> head_meta_;
  std::vector<Node> body_;
};

}  // namespace sorvane::platform::html
