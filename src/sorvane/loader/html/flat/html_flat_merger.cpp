#include "sorvane/loader/html/flat/html_flat_merger.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <span>

#include "platform/dataframe/tabulate_pipe.hpp"
#include "sorvane/loader/html/utils/flat_table_utils.hpp"
#include "sorvane/loader/html/utils/html_utils.hpp"
#include "sorvane/loader/html/utils/string_utils.hpp"
#include "sorvane/utils/html_constants.hpp"
#include "base/python_text.hpp"

namespace sorvane::loader::html::flat {

using sorvane::utils::HTMLTags;
using sorvane::utils::ItemDataKeys;

namespace merger {

namespace {

bool is_image_tag(const std::string* tag) {
  return tag && (*tag == HTMLTags::IMG || *tag == HTMLTags::SVG);
}

// A media record's id; null for a record without a text id.
std::optional<std::string> media_id_of(const Json& record) {
  if (!record.is_object()) return std::nullopt;
  const auto it = record.find("media_id");
  if (it == record.end() || it->is_null()) return std::nullopt;
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// Ids registered by merged elements; an image item whose id is registered is written once.
struct MediaFilter {
  std::set<std::optional<std::string>> ids;

  // Whether the item is skipped as a repeat of an image an earlier merged element carries.
  bool skip(const FlatItem& item) {
    const Json* media = item.media();
    if (!media || media->empty()) return false;
    const std::string* last = item.last_tag();
    for (const auto& record : *media) {
      auto id = media_id_of(record);
      if (last && !is_image_tag(last)) ids.insert(std::move(id));
      else if (ids.count(id)) return true;
    }
    return false;
  }
};

void combine_value(Json& existing, const Json& value) {
  if (existing.is_object() && value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) existing[it.key()] = it.value();
  } else if (existing.is_array() && value.is_array()) {
    for (const auto& entry : value) existing.push_back(entry);
  } else if (existing.is_array()) {
    existing.push_back(value);
  } else if (value.is_array()) {
    Json list = Json::array({std::move(existing)});
    for (const auto& entry : value) list.push_back(entry);
    existing = std::move(list);
  } else {
    existing = Json::array({std::move(existing), value});
  }
}

Json first_records(const Items& contents, const std::vector<size_t>& positions) {
  Json media = Json::array();
  for (size_t position : positions) {
    const Json* records = contents[position].media();
    if (records && !records->empty()) media.push_back((*records)[0]);
  }
  return media;
}

// Every item is an image item: a non-empty media list and a path ending in "img" or "svg". A
// merged element that carries media (a link around text and an image) keeps the group's text.
bool all_media(const Items& contents) {
  return std::all_of(contents.begin(), contents.end(), [](const FlatItem& item) {
    const Json* media = item.media();
    return media && !media->empty() && is_image_tag(item.last_tag());
  });
}

// The merged element followed by the media elements, moved out of the group.
Items with_media(std::optional<FlatItem> element, Items& contents, const std::vector<size_t>& positions) {
  Items out;
  out.reserve(positions.size() + 1);
  if (element) out.push_back(std::move(*element));
  for (size_t position : positions) out.push_back(std::move(contents[position]));
  return out;
}

std::string attribute_or_empty(const platform::html::Node& node, std::string_view name) {
  return node.attribute(name).value_or("");
}

std::string head_source(const Json& head) {
  const auto it = head.find("source");
  return it != head.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void combine_metadata(Json& combined, const FlatItem& content, const Json& skip) {
  const Json full = content.shared_head ? content.with_head() : Json();
  const Json& metadata = content.shared_head ? full : content.metadata;
  for (auto it = metadata.begin(); it != metadata.end(); ++it) {
    const std::string& key = it.key();
    if (skip.contains(key)) continue;
    const auto found = combined.find(key);
    if (found == combined.end()) {
      if (key == ItemDataKeys::HTML_TAGS && content.has_tags) combined[key] = content.path_json();
      else if (key == ItemDataKeys::ROW_ITEM && content.has_cells) combined[key] = content.cells_json();
      else combined[key] = it.value();
      continue;
    }
    if (key == ItemDataKeys::HTML_TAGS && content.has_tags) combine_value(*found, content.path_json());
    else if (key == ItemDataKeys::ROW_ITEM && content.has_cells) combine_value(*found, content.cells_json());
    else combine_value(*found, it.value());
  }
}

namespace {

// The combined metadata of the kept items, the head keys over it. The head's keys lead every
// item's metadata and end with the head's values, so they are taken from the head directly.
// A merged element's tag path is always replaced, so paths are not gathered.
// With a head the items may share, the combined keys are only those after the head's, and the
// merged element shares the head too.
struct Combiner {
  explicit Combiner(const Json& head, bool gather_paths = false)
      : combined(FlatItem::can_share(head) ? Json() : head),
        shared_head(FlatItem::can_share(head) ? &head : nullptr),
        gather_paths_(gather_paths),
        head_(head) {}
  void add(const FlatItem& item) {
    for (auto it = item.metadata.begin(); it != item.metadata.end(); ++it) {
      const std::string& key = it.key();
      if (head_.contains(key)) continue;
      if (key == ItemDataKeys::HTML_TAGS && !gather_paths_) {
        if (!combined.contains(key)) combined[key] = nullptr;
        continue;
      }
      const auto found = combined.find(key);
      const Json& value = key == ItemDataKeys::ROW_ITEM && item.has_cells   ? (cells = item.cells_json())
                          : key == ItemDataKeys::HTML_TAGS && item.has_tags ? (cells = item.path_json())
                                                                            : it.value();
      if (found == combined.end()) combined[key] = value;
      else combine_value(*found, value);
    }
  }
  Json combined;
  const Json* shared_head;

 private:
  bool gather_paths_;
  const Json& head_;
  Json cells;
};

FlatItem element_from(std::string text, Combiner&& combiner) {
  FlatItem item;
  item.text = std::move(text);
  item.metadata = std::move(combiner.combined);
  item.shared_head = combiner.shared_head;
  if (const auto it = item.metadata.find(std::string(ItemDataKeys::HTML_TAGS)); it != item.metadata.end()) {
    item.has_tags = true;
    // Gathered paths (outermost first) become the item's path, innermost first.
    if (it->is_array())
      for (auto tag = it->rbegin(); tag != it->rend(); ++tag)
        item.tags.push_back(tag->is_string() ? tag->get<std::string>() : tag->dump());
  }
  return item;
}

}  // namespace

FlatItem flatten_elements(const Items& contents, const Json& head, std::string_view separator, bool gather_paths) {
  std::string text;
  Combiner combiner(head, gather_paths);
  MediaFilter filter;
  bool holds_table = false;
  for (const auto& content : contents) {
    if (filter.skip(content)) continue;
    combiner.add(content);
    holds_table = holds_table || content.holds_table;
    const std::string* last = content.last_tag();
    if (content.text == "\n") {
      // The text so far loses its surrounding white space in place: only the ends are touched,
      // so a block of many lines is merged in time linear in its length.
      const std::string_view stripped = base::strip_space(text);
      const size_t leading = static_cast<size_t>(stripped.data() - text.data());
      text.resize(leading + stripped.size());
      text.erase(0, leading);
      text += '\n';
    } else if (last && (*last == HTMLTags::UL || *last == HTMLTags::OL)) {
      text += '\n';
      text += content.text;
      text += '\n';
    } else {
      text += content.text;
      text += separator;
    }
  }
  FlatItem element = element_from(std::string(base::strip_space(text)), std::move(combiner));
  element.holds_table = holds_table;
  return element;
}

std::vector<size_t> extract_media_elements(Items& contents, std::string_view parent_tag,
                                           const Json& additional_attributes) {
  std::vector<size_t> positions;
  std::set<std::string> seen;
  for (size_t i = 0; i < contents.size(); ++i) {
    const FlatItem& item = contents[i];
    if (!is_image_tag(item.last_tag())) continue;
    const Json* media = item.media();
    if (!media || media->empty()) continue;
    const auto id = media_id_of((*media)[0]);
    if (!id || id->empty() || !seen.insert(*id).second) continue;
    positions.push_back(i);
  }
  for (size_t position : positions) {
    FlatItem& item = contents[position];
    item.ensure_path();
    if (!parent_tag.empty()) item.prepend_tag(std::string(parent_tag));
    for (auto it = additional_attributes.begin(); it != additional_attributes.end(); ++it)
      item.set(it.key(), it.value());
  }
  return positions;
}

}  // namespace merger

namespace {

using merger::extract_media_elements;
using merger::first_records;
using merger::flatten_elements;
using merger::all_media;
using merger::attribute_or_empty;
using merger::head_source;
using merger::with_media;

void set_media(FlatItem& element, const Items& contents, const std::vector<size_t>& positions) {
  if (!positions.empty()) element.set("media", first_records(contents, positions));
}

Items handle_other_tag(std::optional<std::string_view> tag, Items&& contents) {
  for (auto& item : contents) {
    item.ensure_path();
    // A nameless selection (no body element) adds no name.
    if (tag) item.prepend_tag(std::string(*tag));
  }
  return std::move(contents);
}

Items handle_a(const platform::html::Node& node, Items&& contents, const Json& head) {
  if (contents.empty()) return {};
  const std::string href = attribute_or_empty(node, "href");
  const std::string resolved = utils::resolve_relative_url(href, head_source(head));
  const auto positions = extract_media_elements(contents, HTMLTags::A, Json{{"href", resolved}});
  if (all_media(contents)) return with_media(std::nullopt, contents, positions);
  FlatItem element = flatten_elements(contents, head);
  element.text = "[" + element.text + "](" + resolved + ")";
  element.set("href", resolved);
  element.set_path(std::string(HTMLTags::A));
  set_media(element, contents, positions);
  return with_media(std::move(element), contents, positions);
}

// Paragraphs and headings: one element, unless the group holds only media.
Items handle_block(std::string_view tag, Items&& contents, const Json& head) {
  if (contents.empty()) return {};
  const auto positions = extract_media_elements(contents, tag);
  if (all_media(contents)) return with_media(std::nullopt, contents, positions);
  FlatItem element = flatten_elements(contents, head);
  element.set_path(std::string(tag));
  set_media(element, contents, positions);
  return with_media(std::move(element), contents, positions);
}

Items handle_list_item(std::string_view tag, Items&& contents, const Json& head) {
  if (contents.empty()) return {};
  FlatItem element = flatten_elements(contents, head);
  element.set_path(std::string(tag));
  const auto positions = extract_media_elements(contents, tag);
  set_media(element, contents, positions);
  return with_media(std::move(element), contents, positions);
}

Items handle_list(std::string_view tag, Items&& contents, const Json& head) {
  std::string combined_text;
  merger::Combiner combiner(head);
  merger::MediaFilter filter;
  size_t index = 1;
  bool holds_table = false;
  for (auto& content : contents) {
    if (filter.skip(content)) continue;
    combiner.add(content);
    holds_table = holds_table || content.holds_table;
    const std::string point = tag == HTMLTags::UL ? std::string("-") : std::to_string(index++) + ".";
    const std::string indent(point.size() + 1, ' ');
    std::string indented;
    indented.reserve(content.text.size());
    size_t start = 0;
    while (true) {
      const size_t newline = content.text.find('\n', start);
      if (start > 0) indented += indent;
      indented.append(content.text, start, newline == std::string::npos ? std::string::npos : newline - start);
      if (newline == std::string::npos) break;
      indented += '\n';
      start = newline + 1;
      if (start == content.text.size()) {
        indented += indent;
        break;
      }
    }
    content.text = indented;
    combined_text += point;
    combined_text += ' ';
    combined_text += indented;
    combined_text += '\n';
  }
  FlatItem element = merger::element_from(std::string(base::strip_space(combined_text)), std::move(combiner));
  element.holds_table = holds_table;
  element.set_path(std::string(tag));
  const auto positions = extract_media_elements(contents, tag);
  set_media(element, contents, positions);
  return with_media(std::move(element), contents, positions);
}

// Page layout in tables. A cell that holds a table or a heading, or content that an inner
// layout table passed on, is not data: it lays out a part of the page. Its table is then not
// rendered; its content goes on as the content of any other element would, so that every
// table is rendered exactly once (as its own element, never again inside an enclosing cell),
// headings stay headings, and no column is padded to the lines of a whole page.
bool is_heading(const std::string* tag) {
  if (!tag) return false;
  for (size_t level = 1; level < HTMLTags::H.size(); ++level)
    if (*tag == *HTMLTags::H[level]) return true;
  return false;
}

bool lays_out_page(const FlatItem& item) {
  return item.page_content || item.holds_table || is_heading(item.last_tag());
}

bool any_lays_out_page(const Items& contents) {
  return std::any_of(contents.begin(), contents.end(), lays_out_page);
}

// Rows and tables follow their cells: a caption's heading or a stray item beside the rows does
// not make a data table page layout.
bool any_page_content(const Items& contents) {
  return std::any_of(contents.begin(), contents.end(), [](const FlatItem& item) { return item.page_content; });
}

// Whether nothing but the markers of the item's own media stands in its text.
bool only_media_markers(const FlatItem& item) {
  std::string text = item.text;
  if (const Json* media = item.media())
    for (const auto& record : *media)
      if (const auto id = merger::media_id_of(record))
        for (size_t at = text.find("[" + *id + "]"); at != std::string::npos; at = text.find("[" + *id + "]"))
          text.erase(at, id->size() + 2);
  return base::strip_space(text).empty();
}

// A cell element of a plain row in a layout table becomes page content: its span keys go (no
// grid reads them) and an empty cell, or one holding only the markers of the images that
// follow it, goes entirely. Returns whether the cell stays.
bool to_page_content(FlatItem& cell) {
  if (only_media_markers(cell)) return false;
  if (cell.metadata.is_object()) {
    cell.metadata.erase(std::string(ItemDataKeys::COLSPAN));
    cell.metadata.erase(std::string(ItemDataKeys::ROWSPAN));
  }
  cell.page_content = true;
  return true;
}

bool is_cell_element(const FlatItem& item) {
  const std::string* last = item.last_tag();
  return !item.page_content && last && (*last == HTMLTags::TD || *last == HTMLTags::TH);
}

// The content of a layout cell or row, passed on under the element's name.
Items pass_on(std::string_view tag, Items&& contents) {
  Items out;
  out.reserve(contents.size());
  for (auto& item : contents) {
    if (is_cell_element(item) && !to_page_content(item)) continue;
    item.page_content = true;
    item.prepend_tag(std::string(tag));
    out.push_back(std::move(item));
  }
  return out;
}

Items handle_table_item(const platform::html::Node& node, std::string_view tag, Items&& contents, const Json& head) {
  if (any_lays_out_page(contents)) return pass_on(tag, std::move(contents));
  const auto colspan = node.attribute(ItemDataKeys::COLSPAN);
  const auto rowspan = node.attribute(ItemDataKeys::ROWSPAN);
  FlatItem element = flatten_elements(contents, head, "\n");
  element.set_path(std::string(tag));
  if (colspan && !colspan->empty()) element.set(std::string(ItemDataKeys::COLSPAN), *colspan);
  if (rowspan && !rowspan->empty()) element.set(std::string(ItemDataKeys::ROWSPAN), *rowspan);
  const auto positions = extract_media_elements(contents);
  set_media(element, contents, positions);
  return with_media(std::move(element), contents, positions);
}

Items handle_table_row(std::string_view tag, Items&& contents, const Json& head) {
  if (contents.empty()) return {};
  if (any_page_content(contents)) return pass_on(tag, std::move(contents));
  const auto positions = extract_media_elements(contents);
  FlatItem element = FlatItem::from_head(std::string(), head);
  Items cells;
  for (size_t i = 0; i < contents.size(); ++i) {
    const std::string* last = contents[i].last_tag();
    if (last && (*last == HTMLTags::TD || *last == HTMLTags::TH)) cells.push_back(std::move(contents[i]));
  }
  element.set_cells(std::move(cells));
  element.set_path(std::string(tag));
  set_media(element, contents, positions);
  return with_media(std::move(element), contents, positions);
}

// A layout table: the rows' content in document order, the cells of its plain rows as page
// content under the row's path. The table's own name is not added: an element whose path holds
// "table" reads as a table to the page parsers, and this content is not one.
Items pass_on_layout_table(Items&& contents) {
  Items out;
  out.reserve(contents.size());
  for (auto& item : contents) {
    if (!item.page_content && item.has_cells && item.path_contains(HTMLTags::TR)) {
      for (auto& cell : item.cells) {
        if (!to_page_content(cell)) continue;
        cell.ensure_path();
        cell.tags.insert(cell.tags.end(), item.tags.begin(), item.tags.end());
        out.push_back(std::move(cell));
      }
      continue;
    }
    item.page_content = true;
    out.push_back(std::move(item));
  }
  return out;
}

Items handle_table(Items&& contents, const Json& head) {
  if (any_page_content(contents)) return pass_on_layout_table(std::move(contents));
  utils::FlatTableUtils table_utils;
  auto [rows, filtered] = utils::FlatTableUtils::filter_table(std::move(contents));
  const std::vector<utils::Grid> tables = table_utils.generate_tables(rows);
  Items out;
  for (const auto& table : tables) {
    Json raw_table = Json::array();
    for (const auto& row : table) raw_table.push_back(row);
    const std::span<const std::vector<std::string>> body = std::span(table).subspan(1);
    FlatItem table_element = FlatItem::from_head(platform::dataframe::tabulate_pipe(table.front(), body), head);
    table_element.holds_table = true;
    table_element.set_path(std::string(HTMLTags::TABLE));
    table_element.set("raw_table", std::move(raw_table));
    for (const auto key : {ItemDataKeys::ROW_ITEM, ItemDataKeys::ROWSPAN, ItemDataKeys::COLSPAN})
      table_element.metadata.erase(std::string(key));
    table_element.structure = std::string(HTMLTags::TABLE);
    auto [updated, matched] = utils::FlatTableUtils::find_and_update_table_media(std::move(table_element), filtered);
    out.push_back(std::move(updated));
    // Equal items are one image: the first is kept, every equal one leaves the other items.
    std::vector<bool> taken(filtered.size(), false);
    for (size_t position : matched) taken[position] = true;
    std::set<std::string> written;
    for (size_t position : matched) {
      FlatItem copy = filtered[position];
      const std::string key = std::move(copy).to_dict().dump();
      if (written.insert(key).second) out.push_back(std::move(filtered[position]));
    }
    Items rest;
    rest.reserve(filtered.size() - matched.size());
    for (size_t i = 0; i < filtered.size(); ++i)
      if (!taken[i]) rest.push_back(std::move(filtered[i]));
    filtered = std::move(rest);
  }
  for (auto& item : filtered) out.push_back(std::move(item));
  return out;
}

}  // namespace

namespace merger {

Items handle_other_tag(std::optional<std::string_view> tag, Items&& contents) {
  return flat::handle_other_tag(tag, std::move(contents));
}
Items handle_a(const platform::html::Node& node, Items&& contents, const Json& head) {
  return flat::handle_a(node, std::move(contents), head);
}
Items handle_block(std::string_view tag, Items&& contents, const Json& head) {
  return flat::handle_block(tag, std::move(contents), head);
}
Items handle_list_item(std::string_view tag, Items&& contents, const Json& head) {
  return flat::handle_list_item(tag, std::move(contents), head);
}
Items handle_list(std::string_view tag, Items&& contents, const Json& head) {
  return flat::handle_list(tag, std::move(contents), head);
}
Items handle_table_item(const platform::html::Node& node, std::string_view tag, Items&& contents, const Json& head) {
  return flat::handle_table_item(node, tag, std::move(contents), head);
}
Items handle_table_row(std::string_view tag, Items&& contents, const Json& head) {
  return flat::handle_table_row(tag, std::move(contents), head);
}
Items handle_table(Items&& contents, const Json& head) { return flat::handle_table(std::move(contents), head); }

}  // namespace merger

Items merge_html_elements(const platform::html::Node& node, std::optional<std::string_view> tag, Items&& contents,
                          const Json& head) {
  if (!tag) return handle_other_tag(tag, std::move(contents));
  const std::string_view name = *tag;
  if (name == HTMLTags::A) return handle_a(node, std::move(contents), head);
  if (name == HTMLTags::P) return handle_block(name, std::move(contents), head);
  for (size_t level = 1; level < HTMLTags::H.size(); ++level)
    if (name == *HTMLTags::H[level]) return handle_block(name, std::move(contents), head);
  if (name == HTMLTags::UL || name == HTMLTags::OL) return handle_list(name, std::move(contents), head);
  if (name == HTMLTags::LI) return handle_list_item(name, std::move(contents), head);
  if (name == HTMLTags::TD || name == HTMLTags::TH) return handle_table_item(node, name, std::move(contents), head);
  if (name == HTMLTags::TR) return handle_table_row(name, std::move(contents), head);
  if (name == HTMLTags::TABLE) return handle_table(std::move(contents), head);
  return handle_other_tag(tag, std::move(contents));
}

}  // namespace sorvane::loader::html::flat
