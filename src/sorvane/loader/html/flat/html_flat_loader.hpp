#pragma once
// The flat HTML loader: a page's title element, then its body walked depth first into merged
// text, link, list, table and media elements, each with the tag path it came from.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/html/html_document.hpp"
#include "sorvane/loader/html/flat/flat_item.hpp"
#include "sorvane/loader/html/html_base_loader.hpp"

namespace sorvane::loader::html::flat {

class HTMLFlatLoader : public HTMLBaseLoader {
 public:
  HTMLFlatLoader();

  // A converted page before it is written out: the title's element dictionaries, then the
  // body's items, which share the page's head metadata (kept here, at a fixed address).
  struct Page {
    Json title = Json::array();
    std::unique_ptr<const Json> head;
    std::vector<FlatItem> items;
  };

  // The page conversion: element dictionaries of the title and the body. Without removal rules
  // script and style elements are dropped.
  static Json load_from_html_string(const std::string& url, const std::string& html_content,
                                    const utils::RemovedComponents* removed_components, const Json& element_metadata);
  // The same conversion, with the body's elements still items (for a caller that writes them
  // out in another form).
  static Page load_page(const std::string& url, std::string_view html_content,
                                    const utils::RemovedComponents* removed_components, const Json& element_metadata);
  // The same conversion of a page parsed before (utils::parse_page), so that a caller may let
  // the page's text go before the walk.
  static Page load_page(const platform::html::HtmlDocument& response,
                        const utils::RemovedComponents* removed_components, const Json& element_metadata);

  // The walk over a selection (the body nodes), without recursion: the items of each element
  // are merged by its tag. A failure raises HtmlLoadException "Failed to process HTML tag <t>: "
  // for the failing node and each node around it, outermost first.
  static std::vector<FlatItem> extract_html_element(const std::vector<platform::html::Node>& content_selector,
                                                    const Json& html_head,
                                                    const utils::RemovedComponents* removed_components);

  std::string type_name() const override { return "HTMLFlatLoader"; }
};

}  // namespace sorvane::loader::html::flat
