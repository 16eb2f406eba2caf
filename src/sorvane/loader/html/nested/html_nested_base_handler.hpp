#pragma once
// The walk that builds the nested content tree, and the leaf nodes of its base elements (line
// breaks, tables, images, audio and video, frames, inputs, SVG drawings).

#include <string_view>
#include <vector>

#include "platform/html/html_document.hpp"
#include "sorvane/loader/html/nested/nested_tree.hpp"
#include "sorvane/loader/html/utils/removed_components.hpp"
#include "base/json.hpp"

namespace sorvane::loader::html::nested {

// The nodes for a selection: none or one. Walks without recursion; a failure raises
// HtmlLoadException with "Failed to get element content: " once per level, the body first.
Json get_element_content(const std::vector<platform::html::Node>& content_selector,
                         const utils::RemovedComponents* removed_components);
// The same nodes as a compact tree, added to `tree` (which may have its room made already).
NestedTree walk_element_content(const std::vector<platform::html::Node>& content_selector,
                                const utils::RemovedComponents* removed_components, NestedTree tree = {});

bool is_base_element(const platform::html::Node& content_selector, const utils::RemovedComponents* removed_components);

// The leaf node of a base element, in a list of none or one.
Json handle_base_element(const platform::html::Node& content_selector,
                         const utils::RemovedComponents* removed_components);

// The leaf node (without "class") that the handler of `tag` makes of `content_selector`
// ("table", "br", "img", "input", "svg", "audio", "video", "iframe", "embed"); null when the
// element yields no node or the tag has no handler.
Json handle_by_tag(const platform::html::Node& content_selector, std::string_view tag);
// {"tag": "source", "src", "type"} of the first of a media element's element children when it
// has both a non-empty src and type; null otherwise.
Json handle_source(const std::vector<platform::html::Node>& children);

// {"tag": "text", "content": message}.
Json create_text_dict(const std::string& message);

}  // namespace sorvane::loader::html::nested
