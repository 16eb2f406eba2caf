#pragma once
// The flat element merger: at every element of the flat walk, the items made for its children
// are combined by the element's tag. Links, paragraphs, headings, lists, list items, table
// cells, rows and tables become merged elements (the image items of the group follow them as
// media elements); every other element passes the items on with its name in front of their
// tag paths.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/html/html_document.hpp"
#include "sorvane/loader/html/flat/flat_item.hpp"
#include "base/json.hpp"

namespace sorvane::loader::html::flat {

using Items = std::vector<FlatItem>;

// The items of one element: `tag` is its name (null for none), `node` its node (attributes are
// read from it), `head` the page's head metadata in dictionary form.
Items merge_html_elements(const platform::html::Node& node, std::optional<std::string_view> tag, Items&& contents,
                          const Json& head);

namespace merger {

// One element made of a group of items: texts joined by `separator` (line breaks and merged
// lists written as lines), metadata combined with the head keys over it. The items' tag paths
// are gathered only with `gather_paths`: every merging handler replaces the path anyway.
FlatItem flatten_elements(const Items& contents, const Json& head, std::string_view separator = " ",
                          bool gather_paths = false);

// Adds the metadata of one item to an accumulated mapping, in place: lists extended, mappings
// updated, other repeated values gathered in lists. `skip` names keys that are not combined.
void combine_metadata(Json& combined, const FlatItem& content, const Json& skip);

// The positions of the group's image items (path ending in "img" or "svg") with a media id,
// the first per id; each gets `parent_tag` in front of its path and the additional attributes.
std::vector<size_t> extract_media_elements(Items& contents, std::string_view parent_tag = {},
                                           const Json& additional_attributes = Json::object());

// The handlers of the dispatch table, for callers that merge one element's items themselves.
// `node` is the element whose items are merged (read only for its attributes: a link's href, a
// cell's spans); `tag` its name.
Items handle_other_tag(std::optional<std::string_view> tag, Items&& contents);
Items handle_a(const platform::html::Node& node, Items&& contents, const Json& head);
Items handle_block(std::string_view tag, Items&& contents, const Json& head);  // p, h1 to h6
Items handle_list_item(std::string_view tag, Items&& contents, const Json& head);
Items handle_list(std::string_view tag, Items&& contents, const Json& head);
Items handle_table_item(const platform::html::Node& node, std::string_view tag, Items&& contents, const Json& head);
Items handle_table_row(std::string_view tag, Items&& contents, const Json& head);
Items handle_table(Items&& contents, const Json& head);

}  // namespace merger

}  // namespace sorvane::loader::html::flat
