/*
 * Turns the node tree of one page into a flat, numbered list of elements, carrying what the
 * ancestors said in a record copied for each child. process_item seeds a record per top-level node
 * and drains the pending_ stack; extract_data picks a handler by tag and content, and
 * handle_content queues the children. Text, media and table records end in add_result, which
 * numbers them from element_id and collects them in processor_result. The order of the walk
 * matters, because a continuation points at the element numbered just before it.
 */
#include "sorvane/parser/html/nested/html_json_processor.hpp"

#include <algorithm>
#include <exception>
#include <vector>

#include "base/errors.hpp"
#include "base/json_values.hpp"
#include "sorvane/utils/html_constants.hpp"
#include "sorvane/utils/pipe_table_lines.hpp"
#include "base/uuid4.hpp"

namespace sorvane::parser::html::nested {

namespace {

using utils::ContentDataKeys;
using utils::HTMLTags;
using utils::ItemDataKeys;

std::string key(std::string_view name) { return std::string(name); }

// Name under which handle_current_tag passes the running item number of a list to handle_content;
// both sides must use the same key.
constexpr const char* kListNumber = "list_number";

// Python-style text of a value: strings as they are, null as "None", the rest in JSON form.
std::string text_of(const Json& value) {
  // Taken as it is, because dump would put quotes around it and escape characters.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "None";
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  if (value.is_structured()) {
    // Writing is recursive: refuse what could exhaust the stack.
    std::vector<std::pair<const Json*, std::size_t>> stack{{&value, 1}};
    // The check keeps its own stack, so it cannot run into the very recursion limit it guards
    // against. The outer value is level 1 and a scalar counts as a level too: a text inside 256
    // nested lists is at level 257 and is refused.
    while (!stack.empty()) {
      auto [node, depth] = stack.back();
      stack.pop_back();
      if (depth > 256) throw ValueError("value nested too deeply to write as text");
      if (node->is_structured())
        for (const Json& inner : *node) stack.emplace_back(&inner, depth + 1);
    }
  }
  return value.dump();
}

// Strict lookup: a node that is no mapping gives TypeError and an absent key KeyError, while a key
// holding null is returned like any other. The reference points into the node and is valid only as
// long as the node is.
const Json& required(const Json& node, std::string_view name) {
  if (!node.is_object()) throw TypeError("a node must be a mapping, not " + host_type_name(node));
  auto it = node.find(key(name));
  if (it == node.end()) throw KeyError("'" + std::string(name) + "'");
  return *it;
}

// The node's tag, or null when it has none (or the node is no mapping).
const Json* lenient_tag(const Json& node) {
  if (!node.is_object()) return nullptr;
  auto it = node.find(key(ContentDataKeys::TAG));
  return it == node.end() ? nullptr : &*it;
}

// The order of the tests matters: a null pointer or a tag that is not text answers false before
// the comparison is reached.
bool tag_is(const Json* tag, std::string_view name) { return tag && tag->is_string() && *tag == name; }

bool is_formatting_tag(const Json* tag) {
  if (!tag || !tag->is_string()) return false;
  const auto& name = tag->get_ref<const std::string&>();
  return std::any_of(utils::FORMATTING_TAGS.begin(), utils::FORMATTING_TAGS.end(),
                     [&](const auto& entry) { return entry.first == name; });
}

// Appends to a list-valued metadata key, starting a new list when it is absent (or not a list).
void append_to_list(NestedElement& data, std::string_view name, Json value) {
  // The subscript creates a null entry when the key is absent, so the array test below covers both
  // the absent key and a value of another type, which is dropped.
  Json& slot = data.metadata[key(name)];
  if (!slot.is_array()) slot = Json::array();
  slot.push_back(std::move(value));
}

// Counts every byte except the UTF-8 continuation bytes (10xxxxxx), so a two-byte letter such as é
// counts once. Column widths are measured this way, since byte counts would pad such cells too
// little.
std::size_t code_points(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A cell as it is written: a bar would end the cell and a line break the row.
std::string written_cell(const Json& cell) {
  if (!cell.is_string()) throw TypeError("a table cell must be text, not " + host_type_name(cell));
  const auto& text = cell.get_ref<const std::string&>();
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '|') out += "\\|";
    else if (c == '\r') {
      out += "<br>";
      // A carriage return followed by a line feed is one break, so the line feed is skipped:
      // "a\r\nb" becomes "a<br>b".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') out += "<br>";
    else out += c;
  }
  return out;
}

// Runs a step of the table; a replacement's answer that the host refused is the replacing
// class's fault, which the walk does not take for a failure of the page.
template <auto Member, class... Args>
decltype(auto) walk_step(HTMLJsonProcessor& self, Args&&... args) {
  // Only TypeError is looked at, and only when this step is replaced does it become
  // RefusedStepAnswer. A RefusedStepAnswer coming from a step further in keeps its type through
  // the bare rethrow, because it is itself a TypeError.
  try {
    return common::call_step<Member>(self, std::forward<Args>(args)...);
  } catch (const TypeError& error) {
    if (common::step_replaced<Member>(self)) throw RefusedStepAnswer(error.what());
    throw;
  }
}

}  // namespace

HTMLJsonProcessor::HTMLJsonProcessor(const std::string& logger_name)
    : logger_(platform::logging::LoggerManager().get_logger(logger_name)) {}

std::vector<model::Element> HTMLJsonProcessor::process_item(const HtmlNode& item_node) {
  const Json& item = item_node.json();
  std::vector<model::Element> result;
  try {
    // Lives inside the try block, so it is already destroyed when a handler below runs: by then
    // pending_ is empty and the walking flag is off.
    WalkScope scope(*this);
    // Reset before the title step, which may take number 1. If no title can be made, no number is
    // used up and the first element of the content gets 1.
    element_id = 1;
    processor_result.clear();
    pending_.clear();
    walk_step<&HTMLJsonProcessor::add_title_element>(*this, item_node);
    if (!item.is_array()) throw TypeError("the node list must be a list, not " + host_type_name(item));
    if (item.empty()) throw IndexError("list index out of range");
    // Stays null when the first node has no metadata; the records then start from the defaults of
    // an empty mapping.
    Json head;
    if (item[0].is_object())
      if (auto it = item[0].find(key(utils::MetaDataKeys::METADATA)); it != item[0].end()) head = *it;
    for (const Json& node : item) {
      NestedElement record;
      record.text = "";
      record.structure = "";
      // Validates the head the way every element record will need it.
      record.metadata = model::ElementMetadata::from_json(head.is_null() ? Json::object() : head).model_dump();
      pending_.emplace_back(item_node.inner(node), std::move(record));
      // Drained before the next top-level node is queued. pending_ is a stack, so queuing all
      // nodes first would walk the page from its last node back.
      walk_pending();
    }
    result = std::move(processor_result);
    processor_result.clear();
  } catch (const RefusedStepAnswer&) {
    processor_result.clear();
    throw;
  } catch (const std::exception& error) {
    // Without a source there is nothing to name the page by: that lookup's error goes out.
    if (!item.is_array()) throw TypeError("the node list must be a list, not " + host_type_name(item));
    // These checks are made again here because an exception thrown from a handler leaves
    // process_item, while the same error inside the try block only led to this handler.
    if (item.empty()) throw IndexError("list index out of range");
    const Json& head = required(item[0], utils::MetaDataKeys::METADATA);
    const Json& source = required(head, utils::MetaDataKeys::SOURCE);
    logger_.error(std::string(utils::ErrorMessage::ERROR_FAILED_TO_PROCESS_ITEM) + " " + text_of(source));
    logger_.debug(std::string("Cause: ") + error.what());
    // A failed page gives no elements at all, even when some were already finished.
    result.clear();
  }
  return result;
}

void HTMLJsonProcessor::set_logger_name(const std::string& name) {
  logger_ = platform::logging::LoggerManager().get_logger(name);
}

void HTMLJsonProcessor::walk_pending() {
  while (!pending_.empty()) {
    // The entry is moved out and popped before the step runs, because the step may push children
    // onto pending_ and so invalidate a reference into it. Children pushed now are taken before
    // older entries, which makes the walk depth-first.
    auto [next, data] = std::move(pending_.back());
    pending_.pop_back();
    walk_step<&HTMLJsonProcessor::extract_data>(*this, next, data);
  }
}

// The title is optional: a missing head, a missing title or one that is not text is only logged,
// and the walk goes on. These lookups fail before add_result is called, so no number is lost.
void HTMLJsonProcessor::add_title_element(const HtmlNode& item) {
  try {
    const Json& head = required(item.json().at(0), utils::MetaDataKeys::METADATA);
    NestedElement title;
    title.text = required(head, utils::MetaDataKeys::TITLE).get<std::string>();
    title.structure = std::string(model::TITLE);
    title.metadata = model::ElementMetadata::from_json(head).model_dump();
    walk_step<&HTMLJsonProcessor::add_result>(*this, title);
  } catch (const RefusedStepAnswer&) {
    throw;
  } catch (const std::exception&) {
    logger_.info("Failed to add title element");
  }
}

// Tables and media are sorted out before "content" is asked for, so a media node may lack that
// key. For other nodes it is required: a text ends the branch, and anything else goes on to the
// children.
void HTMLJsonProcessor::extract_data(const HtmlNode& current_node, NestedElement& data) {
  const Json& current = current_node.json();
  const Json& tag = required(current, ContentDataKeys::TAG);
  if (tag_is(&tag, HTMLTags::TABLE)) return walk_step<&HTMLJsonProcessor::handle_table_data>(*this, current_node, data);
  if (tag.is_string() && std::find(HTMLTags::MEDIA_TAGS.begin(), HTMLTags::MEDIA_TAGS.end(),
                                   tag.get_ref<const std::string&>()) != HTMLTags::MEDIA_TAGS.end())
    return walk_step<&HTMLJsonProcessor::handle_media_data>(*this, current_node, data);
  if (required(current, ContentDataKeys::CONTENT).is_string())
    return walk_step<&HTMLJsonProcessor::handle_string_content>(*this, current_node, data);
  walk_step<&HTMLJsonProcessor::handle_other_cases>(*this, current_node, data);
}

// A record through `add_link`, `add_index` and `add_result`, as every text and media piece goes.
void HTMLJsonProcessor::finish_piece(NestedElement& data) {
  // The link goes on before the list marker, so the marker stays outside the brackets: "-
  // [text](target)". add_result comes last because it puts a line break in front of the finished
  // text and copies the record into the results.
  NestedElement& linked = walk_step<&HTMLJsonProcessor::add_link>(*this, data);
  walk_step<&HTMLJsonProcessor::add_result>(*this, walk_step<&HTMLJsonProcessor::add_index>(*this, linked));
}

void HTMLJsonProcessor::handle_string_content(const HtmlNode& current, NestedElement& data) {
  // A structure set by an ancestor is kept; the tag of the text node itself is not consulted here.
  if (data.structure.empty()) data.structure = std::string(model::PARAGRAPH);
  data.text = required(current.json(), ContentDataKeys::CONTENT).get<std::string>();
  finish_piece(data);
}

void HTMLJsonProcessor::handle_media_data(const HtmlNode& current, NestedElement& data) {
  finish_piece(walk_step<&HTMLJsonProcessor::handle_media>(*this, current, data));
}

// Writes a media node as "[alt A](target)", or just "(target)" when it has no alt key. The
// structure of the media tag replaces one inherited from an ancestor, unlike in
// handle_current_tag, where the inherited one is kept.
NestedElement& HTMLJsonProcessor::handle_media(const HtmlNode& current_node, NestedElement& data) {
  const Json& current = current_node.json();
  // Static, so that lookup can return a reference to it when a key is absent.
  static const Json null_value;
  const Json& tag = required(current, ContentDataKeys::TAG);
  const std::string name = tag.is_string() ? tag.get<std::string>() : std::string();
  auto lookup = [&](const Json& node, std::string_view k) -> const Json& {
    if (!node.is_object()) return null_value;
    auto it = node.find(key(k));
    return it == node.end() ? null_value : *it;
  };
  auto structure = utils::Structure::get_structure(name);
  data.structure = std::string(structure ? *structure : model::PARAGRAPH);
  std::string alt;
  // Only the presence of the key counts, so an alt of null is written as "[alt None]".
  if (current.contains(key(ContentDataKeys::ALT))) alt = "[alt " + text_of(current[key(ContentDataKeys::ALT)]) + "]";
  const Json* target = &lookup(current, ContentDataKeys::SRC);
  const Json& content = lookup(current, ContentDataKeys::CONTENT);
  if (name == HTMLTags::SVG) {
    target = &content;
  } else if ((name == HTMLTags::AUDIO || name == HTMLTags::VIDEO) && !content.is_null()) {
    // For audio and video with content, the first entry names the source and the node's own src is
    // not used. Only when content is absent or null does the node's src count.
    if (!content.is_array() || content.empty()) throw IndexError("media content has no first entry");
    target = &lookup(content[0], ContentDataKeys::SRC);
  }
  const std::string target_text =
      target->is_null() ? std::string(utils::ErrorMessage::ERROR_UNKNOWN_SOURCE) : text_of(*target);
  data.text = alt + "(" + target_text + ")";
  return data;
}

// Table records go straight to add_result, so they get neither a link nor a list marker in their
// text.
void HTMLJsonProcessor::handle_table_data(const HtmlNode& current, NestedElement& data) {
  for (NestedElement& record : walk_step<&HTMLJsonProcessor::handle_table>(*this, current, data))
    walk_step<&HTMLJsonProcessor::add_result>(*this, record);
}

void HTMLJsonProcessor::handle_other_cases(const HtmlNode& current, NestedElement& data) {
  auto [record, args] = walk_step<&HTMLJsonProcessor::handle_current_tag>(*this, current, data);
  walk_step<&HTMLJsonProcessor::handle_content>(*this, current, record, args);
}

std::pair<NestedElement&, HTMLJsonProcessor::TagArgs> HTMLJsonProcessor::handle_current_tag(const HtmlNode& current_node,
                                                                                          NestedElement& data) {
  const Json& current = current_node.json();
  TagArgs args;
  const Json& tag = required(current, ContentDataKeys::TAG);
  const std::string name = tag.is_string() ? tag.get<std::string>() : std::string();
  const Json& content = required(current, ContentDataKeys::CONTENT);
  auto structure = utils::Structure::get_structure(name);
  // The branches exclude one another: a tag that supplies the structure here gets no list, group
  // or link handling. Since only an empty structure is filled, the outermost tag that has one
  // decides for everything below it.
  if (structure && data.structure.empty()) {
    data.structure = std::string(*structure);
  } else if (name == HTMLTags::UL || name == HTMLTags::OL) {
    // One entry is added per nested list, so the last entry belongs to the innermost list;
    // add_index reads it from there.
    append_to_list(data, ItemDataKeys::LIST_TYPE, name);
    append_to_list(data, ItemDataKeys::GROUP_ID, base::uuid4());
    args.entries.emplace_back(kListNumber, 1);
  } else if (name == HTMLTags::P && content.is_array() && content.size() > 1) {
    // The group ties together the pieces of a paragraph with several children; a paragraph with a
    // single child gets none.
    append_to_list(data, ItemDataKeys::GROUP_ID, base::uuid4());
  } else if (name == HTMLTags::A) {
    // A link without a target is stored as null, which add_link treats as no link.
    auto it = current.find(key(ContentDataKeys::HREF));
    data.set(key(ItemDataKeys::LINK), it == current.end() ? Json() : *it);
  }
  return {data, std::move(args)};
}

// Each child starts from its own copy of the parent's record, so marks set for one child do not
// leak to its siblings. The copies carry lists, groups, formats and flags down to the leaves.
void HTMLJsonProcessor::handle_content(const HtmlNode& current_node, const NestedElement& data, TagArgs& args) {
  const Json& current = current_node.json();
  const Json& content = required(current, ContentDataKeys::CONTENT);
  if (!content.is_array()) throw TypeError("node content must be a list or a text");
  const Json* own_tag = lenient_tag(current);
  const bool own_li = tag_is(own_tag, HTMLTags::LI);
  const bool own_p = tag_is(own_tag, HTMLTags::P);
  const std::string combine_prev = key(ItemDataKeys::COMBINE_PREV);
  const std::string first_item = key(ItemDataKeys::IS_LIST_FIRST_ITEM);
  std::vector<std::pair<HtmlNode, NestedElement>> children;
  Json* list_number = nullptr;
  // list_number points into args and stays null when the node is no list, so the numbering below
  // is skipped.
  for (auto& [name, value] : args.entries)
    if (name == kListNumber) list_number = &value;
  for (std::size_t i = 0; i < content.size(); ++i) {
    const Json& child = content[i];
    const Json* child_tag = lenient_tag(child);
    NestedElement child_data = data;
    if (list_number && !list_number->is_null()) {
      // Only li children take a number and advance the count. For the children li, text, li the
      // items get 1 and 2, and the text between them is marked as a continuation.
      if (tag_is(child_tag, HTMLTags::LI)) {
        append_to_list(child_data, ItemDataKeys::INDEX, *list_number);
        *list_number = list_number->get<std::int64_t>() + 1;
      } else {
        child_data.set(combine_prev, true);
      }
    }
    // A line break queues no record of its own; the child after it finds it by looking back at
    // content[i - 1].
    if (tag_is(child_tag, HTMLTags::BR)) continue;
    if (i == 0 && own_li) child_data.set(first_item, true);
    if ((own_li || own_p) && i != 0) child_data.set(combine_prev, true);
    // The first-item flag is inherited through the copies, so a later child must give it up or its
    // text would get a second marker. For an li holding a span with A and B, then C, only A keeps
    // the flag; B and C continue the element before them.
    if (i != 0 && child_data.has_value(first_item)) {
      child_data.remove(first_item);
      child_data.set(combine_prev, true);
    }
    // Formats pile up from the outermost to the innermost tag, because the inherited list is
    // extended rather than replaced.
    if (is_formatting_tag(child_tag)) append_to_list(child_data, ItemDataKeys::FORMATS, *child_tag);
    if (i > 0 && tag_is(lenient_tag(content[i - 1]), HTMLTags::BR)) {
      // Inside a list the text after a break stays part of its item and gets a newline in
      // add_result. Outside a list it starts afresh instead.
      if (child_data.has_value(key(ItemDataKeys::LIST_TYPE))) {
        child_data.set(key(ItemDataKeys::LINE_BREAK), true);
      } else {
        const Json* groups = child_data.find(key(ItemDataKeys::GROUP_ID));
        if (groups && groups->is_array() && !groups->empty()) {
          // A new line of a grouped paragraph starts a group of its own within the same parents.
          Json& list = child_data.metadata[key(ItemDataKeys::GROUP_ID)];
          list.back() = base::uuid4();
        }
        // Without the flag add_result sets no parent, so the text after the break is not joined to
        // the one before it.
        child_data.remove(combine_prev);
      }
    }
    // Gathered here first and pushed in reverse below, because pending_ is taken from its end. If
    // a child fails in this loop, none of its siblings has been queued.
    children.emplace_back(current_node.inner(child), std::move(child_data));
  }
  // Walked by process_item's loop, first child first.
  for (auto it = children.rbegin(); it != children.rend(); ++it) pending_.push_back(std::move(*it));
}

void HTMLJsonProcessor::add_result(NestedElement& data) {
  const std::string combine_prev = key(ItemDataKeys::COMBINE_PREV);
  const std::string line_break = key(ItemDataKeys::LINE_BREAK);
  if (data.has_value(combine_prev)) {
    // element_id is still the number this record is about to get, so the one before it is the
    // previous element: a continuation numbered 5 gets parent 4. The flag is then removed, as it
    // is a note for the walk only.
    data.set(key(ItemDataKeys::PARENT_ID), element_id - 1);
    data.remove(combine_prev);
  }
  if (data.has_value(line_break)) {
    data.remove(line_break);
    data.text = "\n" + data.text;
  }
  // Numbers are given at the moment of storing, so they follow the order of the results without
  // gaps.
  data.element_id = element_id++;
  processor_result.push_back(data.to_element());
}

// An absent or null link leaves the text unchanged. An empty text is still wrapped when there is a
// link.
NestedElement& HTMLJsonProcessor::add_link(NestedElement& data) {
  const Json* link = data.find(key(ItemDataKeys::LINK));
  if (link && !link->is_null()) data.text = "[" + data.text + "](" + text_of(*link) + ")";
  return data;
}

NestedElement& HTMLJsonProcessor::add_index(NestedElement& data) {
  const Json* index = data.find(key(ItemDataKeys::INDEX));
  const Json* list_type = data.find(key(ItemDataKeys::LIST_TYPE));
  // Only the first piece of a list item gets a marker; later pieces and texts outside lists pass
  // through unchanged.
  if (!index || index->is_null() || !list_type || list_type->is_null() ||
      !data.has_value(key(ItemDataKeys::IS_LIST_FIRST_ITEM)))
    return data;
  if (!index->is_array() || index->empty() || !list_type->is_array() || list_type->empty())
    throw IndexError("list index out of range");
  std::string marker;
  // One unit of indent per enclosing list beyond the first. With index [2, 3] and an innermost ol,
  // the text "x" becomes one SPACING followed by "3. x"; with an innermost ul the number is not
  // shown and a dash takes its place.
  for (std::size_t level = 1; level < index->size(); ++level) marker += utils::SPACING;
  if (list_type->back() == HTMLTags::OL) marker += text_of(index->back()) + ".";
  else marker += "-";
  data.text = marker + " " + data.text;
  return data;
}

std::string HTMLJsonProcessor::print_row(const std::vector<std::string>& row, const std::vector<std::int64_t>& col_size) {
  return utils::pipe_table_row(row, col_size);
}

std::string HTMLJsonProcessor::print_table_separator(const std::vector<std::int64_t>& widths) {
  return utils::pipe_table_separator(widths);
}

// Works in two passes: the first escapes all cells and finds the final column widths, the second
// writes the lines. Every line is padded to the widths, so none can be written before the last
// cell is measured.
std::vector<NestedElement> HTMLJsonProcessor::handle_table(const HtmlNode& current_node, NestedElement& data) {
  using utils::TableConstants;
  const Json& current = current_node.json();
  data.structure = std::string(model::TABLE);
  const Json& content = required(current, ContentDataKeys::CONTENT);
  if (!content.is_array() || content.empty()) throw IndexError("table node holds no table record");
  const Json& record = content[0];
  const Json& meta = required(record, TableConstants::TABLE_META_KEY);
  const Json& grid = required(record, TableConstants::TABLE_CONTENT_KEY);
  // The loader leaves an empty record for a table it could not read: no element, page goes on.
  if (meta.is_object() && meta.empty() && grid.is_array() && grid.empty()) return {};
  const Json& types = required(meta, TableConstants::TABLE_ROW_TYPE_KEY);
  const Json& given_widths = required(meta, TableConstants::MAX_CHAR_COUNT_PER_COLUMN);
  if (!types.is_array() || !grid.is_array() || !given_widths.is_array())
    throw TypeError("table rows, row types and widths must be lists");
  // Row types drive both loops, so each type needs a row; rows beyond the last type are ignored.
  if (grid.size() < types.size()) throw IndexError("the table has fewer rows than row types");

  // Cells as written, and widths wide enough for every written cell and label.
  std::vector<std::vector<std::string>> rows(types.size());
  std::vector<std::int64_t> widths;
  // The loader's counts fix the number of columns; the widths themselves come from the text as
  // written, so a wrong count can neither cut the bars out of line nor ask for a huge padding.
  widths.assign(given_widths.size(), 0);
  auto widen = [&](std::size_t k, std::size_t length) {
    // A row longer than the loader's column count adds columns instead of failing.
    if (widths.size() <= k) widths.resize(k + 1, 0);
    widths[k] = std::max(widths[k], static_cast<std::int64_t>(length));
  };
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (!grid[i].is_array()) throw TypeError("a table row must be a list");
    for (const Json& cell : grid[i]) rows[i].push_back(written_cell(cell));
    // Measured after escaping: "a|b" is written as "a\|b" and needs a width of 4, not 3.
    for (std::size_t k = 0; k < rows[i].size(); ++k) widen(k, code_points(rows[i][k]));
  }
  std::vector<std::string> labels;
  // A table that does not start with a header gets a made-up one, "Data 1", "Data 2" and so on,
  // with one label per cell of its first row. The labels count towards the widths as well.
  if (!types.empty() && types[0] != TableConstants::HEADER) {
    for (std::size_t k = 0; k < rows[0].size(); ++k) {
      labels.push_back("Data " + std::to_string(k + 1));
      widen(k, labels.back().size());
    }
  }

  // Each line through its step; a host's line is appended as it answered it.
  const auto row_line = [&](const std::vector<std::string>& row) {
    return walk_step<&HTMLJsonProcessor::table_row_line>(*this, row, widths);
  };
  const auto separator_line = [&] { return walk_step<&HTMLJsonProcessor::table_separator_line>(*this, widths); };
  std::vector<NestedElement> out;
  // Holds pointers into rows, which stay valid because rows has its full size from the start and
  // is not changed after the first pass.
  std::vector<const std::vector<std::string>*> footer_rows;
  std::string result;
  auto is = [&](std::size_t i, std::string_view type) { return types[i].is_string() && types[i] == type; };
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (i == 0 && !is(0, TableConstants::HEADER)) {
      result += row_line(labels);
      result += separator_line();
    }
    // Closes the segment before a new header: the types header, body, header, body give two
    // records. A header directly after another header belongs to the same segment.
    if (i > 0 && is(i, TableConstants::HEADER) && !is(i - 1, TableConstants::HEADER)) {
      for (const auto* row : footer_rows) result += row_line(*row);
      footer_rows.clear();  // a segment's footers close that segment only
      // Copied from data before its text is set, so every segment carries the same structure and
      // metadata.
      NestedElement segment = data;
      segment.text = std::move(result);
      out.push_back(std::move(segment));
      result.clear();
    }
    // Written once, after the last of several header rows, when a body or footer row follows. A
    // segment made of header rows alone gets no separator.
    if (i > 0 && (is(i, TableConstants::BODY) || is(i, TableConstants::FOOTER)) && is(i - 1, TableConstants::HEADER))
      result += separator_line();
    // Footer rows wait until their segment ends, so header, body, footer, body is written as
    // header, separator, both body rows and then the footer.
    if (is(i, TableConstants::FOOTER)) footer_rows.push_back(&rows[i]);
    else result += row_line(rows[i]);
  }
  for (const auto* row : footer_rows) result += row_line(*row);
  data.text = std::move(result);
  // The last segment is added even when there are no row types; such a table gives one record with
  // an empty text.
  out.push_back(data);
  return out;
}

}  // namespace sorvane::parser::html::nested
