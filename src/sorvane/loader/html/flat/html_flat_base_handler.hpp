#pragma once
// Where the flat walk stops: text nodes, removed components and the leaf elements (line break,
// image, input, SVG drawing, audio, video, inline frame, embed), each turned into at most one
// flat item.

#include <string_view>
#include <vector>

#include "platform/html/html_document.hpp"
#include "sorvane/loader/html/flat/flat_item.hpp"
#include "sorvane/loader/html/utils/removed_components.hpp"

namespace sorvane::loader::html::flat {

// Whether SVG drawings can be rendered (the build includes the renderer).
bool cairosvg_available();

// Puts the directory named by MINGW_BIN_PATH (default C:\msys64\mingw64\bin) in front of PATH
// when it exists, joined with ":"; an unset PATH counts as empty.
void setup_mingw_path_for_cairosvg();

// True for a text node, a removed component and the leaf elements; an error while the node is
// inspected also answers true (the node then goes to handle_base_element).
bool is_base_element(const platform::html::Node& node, const utils::RemovedComponents* removed_components);

// The items of one base node: none, or one whose metadata starts from `head`.
std::vector<FlatItem> handle_base_element(const platform::html::Node& node, const Json& head,
                                          const utils::RemovedComponents* removed_components);
// The same items appended to `out`, for the walk (a text node is most of a page's nodes).
void add_base_element(const platform::html::Node& node, const Json& head,
                      const utils::RemovedComponents* removed_components, std::vector<FlatItem>& out);

// A text item made from a plain string (white space cleaned; may be empty).
FlatItem create_text_item(std::string_view message, const Json& head);

// The handlers of the eight leaf tags: none or one item, on a copy of `head`. Addresses are
// resolved against the head's "source".
std::vector<FlatItem> handle_br(const Json& head);
std::vector<FlatItem> handle_img(const platform::html::Node& node, const Json& head);
std::vector<FlatItem> handle_frame(const platform::html::Node& node, const Json& head, std::string_view tag);
std::vector<FlatItem> handle_input(const platform::html::Node& node, const Json& head);
std::vector<FlatItem> handle_svg(const platform::html::Node& node, const Json& head);
std::vector<FlatItem> handle_media(const platform::html::Node& node, const Json& head);
// The source description of a media element's element children: {"tag": "source"}, with the
// first child's "src" and "type" when it has both, non-empty.
Json handle_source(const std::vector<platform::html::Node>& children);

}  // namespace sorvane::loader::html::flat
