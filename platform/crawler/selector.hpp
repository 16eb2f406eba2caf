#pragma once
// Selection in a parsed page by XPath 1.0 or by the CSS subset crawl callbacks use: type, "*",
// "#id", ".class", attribute tests ([a], [a=v], [a~=v], [a^=v], [a$=v], [a*=v]), descendant
// and child combinators, groups, and the pseudo-elements "::text" and "::attr(name)".

#include <string>
#include <string_view>
#include <vector>

#include <libxml/tree.h>

#include "platform/html/html_document.hpp"

namespace sorvane::platform::crawler {

// One selection result: a node of the page (element or text), an attribute value, or a value
// computed by the expression (a string, number or boolean result, written as text).
struct Selected {
  enum class Kind { Node, Attribute, Value } kind;
  xmlNode* node = nullptr;  // Node and Attribute kinds: the node, or the attribute's owner
  std::string value;        // Attribute and Value kinds
};

// The XPath of a CSS selector; raises ValueError for a selector outside the subset.
std::string css_to_xpath(std::string_view css);

// Results of an XPath expression evaluated with `context` as the context node (the root
// element when null). Raises ValueError for an expression that does not compile.
std::vector<Selected> select_xpath(const html::HtmlDocument& doc, xmlNode* context, const std::string& expression);

// The text form of a result: an element as HTML markup, a text node's text, the value.
std::string selected_text(const Selected& item);

}  // namespace sorvane::platform::crawler
