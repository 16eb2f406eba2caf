#pragma once
// The nested HTML loader: a page body as the nested content tree of tag, class and content
// nodes, the page metadata on its first node.

#include <string>
#include <string_view>

#include "sorvane/loader/html/html_base_loader.hpp"
#include "sorvane/loader/html/nested/nested_tree.hpp"

namespace sorvane::loader::html::nested {

class HTMLNestedLoader : public HTMLBaseLoader {
 public:
  HTMLNestedLoader();

  // The body's child nodes; every failure (an empty body included) raises HtmlLoadException
  // "Failed to get info from response: " + the failure's text.
  static Json load_from_html_string_to_nested(const std::string& url, const std::string& html_content,
                                              const utils::RemovedComponents* removed_components,
                                              const Json& element_metadata);

  // A converted page before it is written out: the body's tree, whose first node is the body
  // element and whose result is that element's children (the nodes from 1 up to its end,
  // never none), the page metadata going on the first of them.
  struct Page {
    NestedTree tree;
    Json metadata;
  };
  // The same conversion with the result still a tree, for a caller that writes it out in
  // another form; the same failures.
  static Page load_page(const std::string& url, std::string_view html_content,
                        const utils::RemovedComponents* removed_components, const Json& element_metadata);

  std::string type_name() const override { return "HTMLNestedLoader"; }
};

}  // namespace sorvane::loader::html::nested
