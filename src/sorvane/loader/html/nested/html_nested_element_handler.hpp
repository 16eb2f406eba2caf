#pragma once
// Element and link nodes of the nested content tree (without their "content").

#include "platform/html/html_document.hpp"
#include "base/json.hpp"

namespace sorvane::loader::html::nested {

// {"tag", ("href" for links), "class"}; an invalid node stands for an empty selection.
Json get_element(const platform::html::Node& content_selector);

// The element handlers: {"tag": "a", "href" when the element has one} for links, {"tag": name}
// for every other element.
Json handle_a(const platform::html::Node& content_selector);
Json handle_common(const platform::html::Node& content_selector);

}  // namespace sorvane::loader::html::nested
