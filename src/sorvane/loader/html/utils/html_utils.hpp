#pragma once
// Helpers both HTML loaders share: the HTML test of a source, the page head as element
// metadata, the title element and relative-address resolution.

#include <string>
#include <string_view>
#include <vector>

#include "platform/html/html_document.hpp"
#include "sorvane/model/element.hpp"
#include "base/json.hpp"

namespace sorvane::loader::html::utils {

// True when the text, lower-cased, holds "<html" and an end tag of the html element as an HTML
// parser reads it: "</html" followed by white space, "/" or ">", closed by a later ">" (so
// "</HTML >" and "</html\n>" count, "</htmlx>" does not).
bool is_html_content(std::string_view content);

// The name a load error gives the page: the `source` of the caller's element metadata (the
// file or address the page came from) or, without one, "HTML string".
std::string source_name(const Json& element_metadata);

// The page parsed; a page with a start tag of more attributes than the parser is given is
// refused with its name (source_name) in front of the reason. `text_read` as for HtmlDocument.
platform::html::HtmlDocument parse_page(const std::string& url, std::string_view html, const Json& element_metadata,
                                        const std::function<void()>& text_read = {});

// The page's metadata: `element_metadata` (when given and not empty; it must hold source,
// source_type and loaded_datetime) or the defaults (source_type "html", the page address, the
// current local time), the head's meta entries and the first title text. Every failure raises
// HtmlLoadException "Failed to get metadata from response: " + the failure's text.
model::ElementMetadata extract_html_head(const platform::html::HtmlDocument& response, const Json& element_metadata);

// The title element (structure "title", html_tags ["title"]) on a copy of the metadata; empty
// when the metadata has no text title.
std::vector<model::Element> extract_html_title_tag(const model::ElementMetadata& metadata);

// `url` made absolute against `base_url` when `url` has neither scheme nor network location
// and `base_url` has both; otherwise `url` unchanged (also when either cannot be parsed).
std::string resolve_relative_url(std::string_view url, std::string_view base_url);

// The nodes the parser nested inside a void element (an unclosed embed holds the rest of its
// parent): page content that a walk visits right after the element itself.
std::vector<platform::html::Node> content_nested_in_void_element(const platform::html::Node& node);

// Meta names that would overwrite the keys the loaders give their own items.
bool is_reserved_item_key(std::string_view key);

}  // namespace sorvane::loader::html::utils
