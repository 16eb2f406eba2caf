#pragma once
// The nested HTML loader: a page body as the nested content tree of tag, class and content
// nodes, the page metadata on its first node.

#include <string>

#include "sorvane/loader/html/html_base_loader.hpp"

namespace sorvane::loader::html::nested {

class HTMLNestedLoader : public HTMLBaseLoader {
 public:
  HTMLNestedLoader();

  // The body's child nodes; every failure (an empty body included) raises HtmlLoadException
  // "Failed to get info from response: " + the failure's text.
  static Json load_from_html_string_to_nested(const std::string& url, const std::string& html_content,
                                              const utils::RemovedComponents* removed_components,
                                              const Json& element_metadata);

  std::string type_name() const override { return "HTMLNestedLoader"; }
};

}  // namespace sorvane::loader::html::nested
