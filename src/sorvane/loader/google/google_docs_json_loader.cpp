/*
 * Turns a Google Docs document in JSON form into a flat list of text, table and image elements.
 * After the file is read, the walk goes down from tabs to sections, then to paragraphs and tables,
 * calling its steps through common::call_step so that replaced ones take effect. List counters
 * travel by reference through one tab, so numbering depends on the visiting order. A per-thread
 * WalkState keeps the fetched images and the allowance for repeated text for the whole document.
 * The JSON helpers give a default for an absent key and throw for a value of the wrong type.
 */
#include "sorvane/loader/google/google_docs_json_loader.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <set>
#include <typeinfo>

#include "platform/dataframe/pipe_table.hpp"
#include "platform/logging/logger_manager.hpp"
#include "base/errors.hpp"
#include "sorvane/loader/loader_utils.hpp"
#include "base/json_values.hpp"
#include "sorvane/model/media.hpp"
#include "base/base64.hpp"
#include "sorvane/loader/google/google_docs_json_reader.hpp"
#include "base/python_text.hpp"

namespace sorvane::loader::google {

namespace {

using model::Element;
using model::ElementMetadata;

// --- lenient reading of the JSON form: absent -> default, present with another type -> TypeError

const Json& empty_object() {
  // The static object outlives each call, so object_at can return a reference to it for an absent
  // key; a local value would dangle. empty_list works the same way.
  static const Json value = Json::object();
  return value;
}
const Json& empty_list() {
  static const Json value = Json::array();
  return value;
}

[[noreturn]] void wrong_type(std::string_view key, const char* expected, const Json& value) {
  throw TypeError("Google Docs JSON: '" + std::string(key) + "' must be " + expected + ", not " +
                  host_type_name(value));
}

// The member `key` of an object node, or nullptr when absent.
const Json* find(const Json& node, std::string_view key) {
  const auto it = node.find(key);
  return it == node.end() ? nullptr : &*it;
}

// Because an absent key gives an empty object, lookups can be nested: object_at(object_at(x, "a"),
// "b") is empty when "a" is missing. A key that is present with null is not absent and throws a
// TypeError.
const Json& object_at(const Json& node, std::string_view key) {
  const Json* value = find(node, key);
  if (!value) return empty_object();
  if (!value->is_object()) wrong_type(key, "an object", *value);
  return *value;
}

const Json& list_at(const Json& node, std::string_view key) {
  const Json* value = find(node, key);
  if (!value) return empty_list();
  if (!value->is_array()) wrong_type(key, "a list", *value);
  return *value;
}

// The view points into the node's own string, so it is valid as long as the document is; callers
// that build on the text copy it first. The fallback stands in for an absent key alone: a present
// empty string is returned empty.
std::string_view text_at(const Json& node, std::string_view key, std::string_view fallback = {}) {
  const Json* value = find(node, key);
  if (!value) return fallback;
  if (!value->is_string()) wrong_type(key, "a string", *value);
  return value->get_ref<const std::string&>();
}

int64_t integer_at(const Json& node, std::string_view key, int64_t fallback) {
  const Json* value = find(node, key);
  if (!value) return fallback;
  if (value->is_number_unsigned()) {
    // Values above the signed range are held at its end, so 9223372036854775808 reads as
    // 9223372036854775807. A plain cast would turn it negative.
    const auto number = value->get<uint64_t>();
    return number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                                 : static_cast<int64_t>(number);
  }
  // An integer beyond 64 bits stands at the end of the range of its sign, where every range
  // check refuses it.
  if (is_big_integer(*value))
    return big_integer_digits(*value)[0] == '-' ? std::numeric_limits<int64_t>::min()
                                                : std::numeric_limits<int64_t>::max();
  // The host reads true and false as the integers 1 and 0, and so does the walk.
  if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
  // Floating-point numbers are refused here, even a whole one such as 1.0.
  if (!value->is_number_integer()) wrong_type(key, "an integer", *value);
  return value->get<int64_t>();
}

// An integer member as written in the document, for messages.
std::string integer_text_at(const Json& node, std::string_view key, int64_t read) {
  // The value read may have been cut to the 64-bit range, so a big integer is quoted by its own
  // digits; otherwise the message would show a number the document does not contain.
  const Json* value = find(node, key);
  return value && is_big_integer(*value) ? big_integer_digits(*value) : std::to_string(read);
}

bool flag_at(const Json& node, std::string_view key) {
  const Json* value = find(node, key);
  // There is no type check here, unlike in the other readers: the value's truthiness decides, and
  // an absent key counts as false.
  return value && is_truthy(*value);
}

// An item of the list under `list_key` that must be an object.
const Json& item_object(const Json& item, std::string_view list_key) {
  if (!item.is_object())
    throw TypeError("Google Docs JSON: items of '" + std::string(list_key) + "' must be objects, not " +
                    host_type_name(item));
  return item;
}

// The value of a kind key whose presence was tested, which must be an object.
const Json& kind_object(const Json& node, std::string_view key) {
  // The result of find is dereferenced unchecked, so callers must have tested the key with
  // contains first.
  const Json& value = *find(node, key);
  if (!value.is_object()) wrong_type(key, "an object", value);
  return value;
}

ElementMetadata element_metadata_with(const ElementMetadata& base, const Json& shared_extra) {
  // The extras are set on a copy, so the base metadata stays as it was for the next element.
  ElementMetadata metadata = base;
  for (const auto& [key, value] : shared_extra.items()) metadata.set(key, value);
  return metadata;
}

// The "media_id" of a media dictionary (one a replaced step gave may lack it).
std::string media_id_of(const Json& media) {
  if (!media.is_object())
    throw TypeError("Google Docs JSON: a media dictionary must be a dict, not " + host_type_name(media));
  // Checked separately because text_at would give an empty string for an absent key, and the
  // placeholder would silently become "[]".
  if (!media.contains("media_id")) throw KeyError("media_id");
  return std::string(text_at(media, "media_id"));
}

void append_all(std::vector<Element>& out, std::vector<Element>&& more) {
  // The first batch is taken over whole, which spares moving its elements one by one.
  if (out.empty()) {
    out = std::move(more);
    return;
  }
  // Inserted as a range, the list grows geometrically; reserving the exact new size before each
  // append would move every element at every paragraph.
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

void remove_all(std::string& text, const std::string& piece) {
  // An empty piece would be found at the same position again and again, and the loop below would
  // never end.
  if (piece.empty()) return;
  std::string out;
  // One pass copies the stretches between matches. The search resumes behind each match in the old
  // text, so a match formed by a removal is kept: taking "ab" out of "aabb" leaves "ab". When
  // start is still 0 nothing was found, and the text is left untouched.
  size_t start = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, start)) {
    out.append(text, start, at - start);
    start = at + piece.size();
  }
  if (start == 0) return;
  out.append(text, start, std::string::npos);
  text = std::move(out);
}

// What one walk of a document keeps across its steps: the text it may still repeat, and the
// images fetched so far by address (nullopt for a fetch that failed), so that an address the
// document names many times is requested once. A request that failed keeps its reason, so that
// every object of that address is reported as skipped, each by its own id.
struct WalkState {
  // One allowance for the whole document, shared by its tabs; it is reduced by spend_repeated_text
  // and not refilled during the walk.
  size_t repeated_text_left = MAX_REPEATED_TEXT_BYTES;
  std::map<std::string, std::optional<std::string>, std::less<>> images;
  std::map<std::string, std::string, std::less<>> failed_requests;
};

// The walk running on this thread (none outside a walk).
thread_local WalkState* current_walk = nullptr;

class WalkScope {
 public:
  // The walk that was current is remembered and put back by the destructor, also when an exception
  // ends this one. A walk started inside another on the same thread therefore has its own cache
  // and allowance. Copying is disabled because current_walk points into this object.
  WalkScope() : previous_(current_walk) { current_walk = &state_; }
  ~WalkScope() { current_walk = previous_; }
  WalkScope(const WalkScope&) = delete;
  WalkScope& operator=(const WalkScope&) = delete;

 private:
  WalkState state_;
  WalkState* previous_;
};

void spend_repeated_text(size_t bytes) {
  // A step called on its own, outside a walk, has no allowance to draw on and is not limited.
  // Within a walk the comparison comes before the subtraction, since the unsigned remainder would
  // otherwise wrap around to a huge value.
  if (!current_walk) return;
  if (bytes > current_walk->repeated_text_left)
    throw ValueError("Google Docs JSON: footnote references and merged table cells repeat more than " +
                     std::to_string(MAX_REPEATED_TEXT_BYTES / (1024 * 1024)) + " MiB of text");
  current_walk->repeated_text_left -= bytes;
}

// Runs `walk`; a TypeError or ValueError of the walk about the document ("Google Docs JSON:
// ...") leaves it naming the document: "Google Docs JSON '<source>': ...".
template <class Walk>
auto naming_the_document(const std::string& source, Walk&& walk) -> decltype(walk()) {
  // For source a.json, "Google Docs JSON: 'tabs' must be a list" becomes "Google Docs JSON
  // 'a.json': 'tabs' must be a list". The new text is built after `ours` has confirmed the prefix,
  // so cutting that many characters off stays within the message.
  constexpr std::string_view prefix = "Google Docs JSON: ";
  const auto named = [&](const Error& error) {
    return "Google Docs JSON '" + source + "': " + std::string(error.what()).substr(prefix.size());
  };
  const auto ours = [&](const Error& error) {
    return std::string_view(error.what()).substr(0, prefix.size()) == prefix;
  };
  try {
    return walk();
  } catch (const TypeError& error) {
    // The exact type is compared because the catch clause also takes derived classes; rebuilding
    // one of those as a plain TypeError would lose its type and data. The bare throw passes the
    // original object on.
    if (typeid(error) != typeid(TypeError) || !ours(error)) throw;
    throw TypeError(named(error));
  } catch (const ValueError& error) {
    if (typeid(error) != typeid(ValueError) || !ours(error)) throw;
    throw ValueError(named(error));
  }
}

const platform::logging::Logger& logger() {
  static const platform::logging::Logger instance{std::string(LOGGER_NAME)};
  return instance;
}

void log_skipped_image(const std::string& object_id, const std::string& reason) {
  logger().warning("Skipping image %s: request failed \u2014 %s", object_id, reason);
}

}  // namespace

GoogleDocsJSONLoader::GoogleDocsJSONLoader(std::shared_ptr<const platform::http::HttpClient> http)
    : http_(http ? std::move(http) : platform::http::default_client()) {}

// ------------------------------------------------------------------------------------------
// Document walk

Json GoogleDocsJSONLoader::load(const std::string& source, const Json& loaded_elements, const Json& options) {
  // The extension and the type of the earlier elements are checked before the file is read, so a
  // wrong call fails without any reading or image request.
  validate_file_extension(source, {"json"}, std::string(LOADER_NAME));
  if (!loaded_elements.is_null() && !loaded_elements.is_array())
    throw TypeError("loaded_elements must be a list of element dictionaries, not " + host_type_name(loaded_elements));
  // The document and the lists grow with the file: held so that a lack of memory drops them
  // without taking more.
  const Json document(read_google_docs_json(source));
  const ElementMetadata base_metadata =
      create_base_element_metadata(metadata_source(source, options), std::string(model::GOOGLE_DOCS));
  // The wrapper covers the walk alone; an error from reading the file above leaves with its own
  // message.
  Json own(Element::to_list_dict(
      naming_the_document(source, [&] { return extract_document_elements(document, base_metadata); })));
  // Null and an empty list both mean there is nothing to put in front. Otherwise the earlier
  // elements come first, unchanged and in their order, followed by those of this document.
  if (loaded_elements.is_null() || loaded_elements.empty()) return own;
  Json out(Json::array());
  out.get_ref<Json::array_t&>().reserve(loaded_elements.size() + own.size());
  for (const auto& element : loaded_elements) out.push_back(element);
  for (auto& element : own) out.push_back(std::move(element));
  return out;
}

std::vector<Element> GoogleDocsJSONLoader::extract_document_elements(const Json& document,
                                                                     const ElementMetadata& base_metadata) const {
  if (!document.is_object())
    throw TypeError("Google Docs JSON: the document must be an object, not " + host_type_name(document));
  // Opened once per document and before the first step, so that the tabs share one image cache and
  // one text allowance. The object must live until the last step has returned.
  const WalkScope walk;
  Json doc_extra = Json::object();
  const std::string_view title = text_at(document, "title");
  const std::string_view document_id = text_at(document, "documentId");
  // Empty titles and ids are left out, so elements do not carry the key with an empty value.
  if (!title.empty()) doc_extra["document_title"] = title;
  if (!document_id.empty()) doc_extra["document_id"] = document_id;

  const Json& tabs = list_at(document, "tabs");
  // A document without tabs has its body, headers and footers at the root, so the root itself is
  // passed as if it were a tab. When there are tabs, their content is taken and the root's own
  // body is not read.
  if (tabs.empty()) return common::call_step<&GoogleDocsJSONLoader::_extract_document_tab_elements>(*this, document, base_metadata, doc_extra);
  std::vector<Element> elements;
  for (const auto& tab : tabs) append_all(elements, common::call_step<&GoogleDocsJSONLoader::_extract_tab_elements>(*this, item_object(tab, "tabs"), base_metadata, doc_extra));
  return elements;
}

std::vector<Element> GoogleDocsJSONLoader::_extract_tab_elements(const Json& tab, const ElementMetadata& base_metadata,
                                                                 const Json& doc_extra) const {
  const std::string_view tab_title = text_at(object_at(tab, "tabProperties"), "title");
  // The tab title goes into a copy, which leaves doc_extra free of it for the child tabs below.
  Json tab_extra = doc_extra;
  if (!tab_title.empty()) tab_extra["tab_title"] = tab_title;
  std::vector<Element> elements = common::call_step<&GoogleDocsJSONLoader::_extract_document_tab_elements>(*this, object_at(tab, "documentTab"), base_metadata, tab_extra);
  // Children are given doc_extra rather than tab_extra, so an untitled child does not inherit its
  // parent's title. The result is in depth-first order: a tab's own elements, then each child
  // followed by that child's children.
  for (const auto& child : list_at(tab, "childTabs"))
    append_all(elements, common::call_step<&GoogleDocsJSONLoader::_extract_tab_elements>(*this, item_object(child, "childTabs"), base_metadata, doc_extra));
  return elements;
}

std::vector<Element> GoogleDocsJSONLoader::_extract_document_tab_elements(const Json& doc_or_tab,
                                                                          const ElementMetadata& base_metadata,
                                                                          const Json& shared_extra) const {
  // These lookups all come before the first step, so a member of the wrong type fails before this
  // tab causes an image request.
  const Json& document_style = object_at(doc_or_tab, "documentStyle");
  const Json& inline_objects = object_at(doc_or_tab, "inlineObjects");
  const Json& positioned_objects = object_at(doc_or_tab, "positionedObjects");
  const Json& footnotes = object_at(doc_or_tab, "footnotes");
  const Json& lists = object_at(doc_or_tab, "lists");
  const Json& headers = object_at(doc_or_tab, "headers");
  const Json& footers = object_at(doc_or_tab, "footers");
  const Json& body_content = list_at(object_at(doc_or_tab, "body"), "content");

  const bool use_first_page = flag_at(document_style, "useFirstPageHeaderFooter");
  const bool use_even_page = flag_at(document_style, "useEvenPageHeaderFooter");

  // Headers, footers, body and tables of this tab share the counters: a list begun in a header
  // goes on counting in the body. The next tab starts with new ones.
  ListCounters list_counters;
  std::vector<Element> header_elements;
  std::vector<Element> footer_elements;

  struct Step {
    const char* id_key;
    bool enabled;
    bool is_header;
    std::string_view variant;
  };
  // The sections are walked in this order, which is the order in which list numbers advance
  // and images are fetched; the result puts all headers first and all footers last.
  const Step steps[] = {
      {"defaultHeaderId", true, true, SECTION_VARIANT_DEFAULT},
      {"defaultFooterId", true, false, SECTION_VARIANT_DEFAULT},
      {"firstPageHeaderId", use_first_page, true, SECTION_VARIANT_FIRST_PAGE},
      {"firstPageFooterId", use_first_page, false, SECTION_VARIANT_FIRST_PAGE},
      {"evenPageHeaderId", use_even_page, true, SECTION_VARIANT_EVEN_PAGE},
      {"evenPageFooterId", use_even_page, false, SECTION_VARIANT_EVEN_PAGE},
  };
  for (const auto& step : steps) {
    if (!step.enabled) continue;
    // An absent or empty id means the tab has no such section. An id that is missing from the
    // headers or footers gives an empty content list and therefore no elements, not an error.
    const std::string section_id(text_at(document_style, step.id_key));
    if (section_id.empty()) continue;
    const Json& section = object_at(step.is_header ? headers : footers, section_id);
    // The variant is set on a copy because the body is walked with shared_extra afterwards and
    // must not carry a section_variant.
    Json section_extra = shared_extra;
    section_extra["section_variant"] = step.variant;
    append_all(step.is_header ? header_elements : footer_elements,
               common::call_step<&GoogleDocsJSONLoader::_extract_section_elements>(*this, list_at(section, "content"), inline_objects, positioned_objects, footnotes,
                                         lists, list_counters, base_metadata,
                                         std::string(step.is_header ? model::HEADER : model::FOOTER), section_extra));
  }
  std::vector<Element> body_elements =
      common::call_step<&GoogleDocsJSONLoader::_extract_section_elements>(*this, body_content, inline_objects, positioned_objects, footnotes, lists, list_counters,
                                base_metadata, std::string(model::UNCATEGORIZED_TEXT), shared_extra);

  std::vector<Element> elements = std::move(header_elements);
  append_all(elements, std::move(body_elements));
  append_all(elements, std::move(footer_elements));
  return elements;
}

std::vector<Element> GoogleDocsJSONLoader::_extract_section_elements(
    const Json& section_content, const Json& inline_objects, const Json& positioned_objects, const Json& footnotes,
    const Json& lists, ListCounters& list_counters, const ElementMetadata& element_metadata,
    const std::string& section_structure, const Json& shared_extra) const {
  std::vector<Element> elements;
  // The first key that fits decides the kind, with sectionBreak tested first. An item with none of
  // the four keys is passed over without an error.
  for (const auto& entry : section_content) {
    const Json& item = item_object(entry, "content");
    if (item.contains("sectionBreak")) continue;
    if (item.contains("paragraph")) {
      append_all(elements, common::call_step<&GoogleDocsJSONLoader::_extract_paragraph_elements>(*this, kind_object(item, "paragraph"), inline_objects,
                                                       positioned_objects, footnotes, lists, list_counters,
                                                       element_metadata, section_structure, shared_extra));
    } else if (item.contains("table")) {
      // The section structure is not passed on, so a table in a header is still a table element;
      // the section_variant in its extras tells where it stood.
      if (auto table = common::call_step<&GoogleDocsJSONLoader::_extract_table_element>(*this, kind_object(item, "table"), inline_objects, positioned_objects,
                                              footnotes, lists, list_counters, element_metadata, shared_extra))
        elements.push_back(std::move(*table));
    } else if (item.contains("tableOfContents")) {
      // A table of contents holds section content of its own, so its entries come out as ordinary
      // elements of the surrounding section.
      append_all(elements, common::call_step<&GoogleDocsJSONLoader::_extract_section_elements>(*this, list_at(kind_object(item, "tableOfContents"), "content"),
                                                     inline_objects, positioned_objects, footnotes, lists,
                                                     list_counters, element_metadata, section_structure,
                                                     shared_extra));
    }
  }
  return elements;
}

// ------------------------------------------------------------------------------------------
// Paragraphs

std::vector<Element> GoogleDocsJSONLoader::_extract_paragraph_elements(
    const Json& paragraph, const Json& inline_objects, const Json& positioned_objects, const Json& footnotes,
    const Json& lists, ListCounters& list_counters, const ElementMetadata& element_metadata,
    const std::string& section_structure, const Json& shared_extra) const {
  const Json& paragraph_style = object_at(paragraph, "paragraphStyle");
  const std::string_view named_style_type = text_at(paragraph_style, "namedStyleType", DEFAULT_NAMED_STYLE);
  const std::string_view heading_id = text_at(paragraph_style, "headingId");

  ParagraphText composed = common::call_step<&GoogleDocsJSONLoader::_build_paragraph_text>(*this, list_at(paragraph, "elements"), inline_objects, footnotes);
  // Text and media are moved out of composed and changed from here on; its links stay where they
  // are and are read further down.
  std::string text = std::move(composed.text);
  std::vector<Json> media_objects = std::move(composed.media_objects);

  // Floating images land after the inline content, in the order the paragraph names them.
  for (const auto& id : list_at(paragraph, "positionedObjectIds")) {
    if (!id.is_string()) wrong_type("positionedObjectIds", "a list of strings", id);
    ResolvedObject resolved = common::call_step<&GoogleDocsJSONLoader::_resolve_positioned_image>(*this, id.get<std::string>(), positioned_objects);
    // No placeholder means the object gave nothing to show. A placeholder without media is
    // possible too: a linked chart adds its link to the text and no image element.
    if (!resolved.placeholder) continue;
    text += *resolved.placeholder;
    if (resolved.media) media_objects.push_back(std::move(*resolved.media));
  }

  // Stripping waits until the floating images are appended, so a line break that ended the inline
  // text stays between it and the first placeholder: "Hello", a new line, "[m1]".
  text.resize(base::rstrip_space(text).size());
  // Leaving before the bullet is looked at keeps blank list items from using up a number: the
  // items "a", "" and "b" become "1. a" and "2. b".
  if (text.empty()) return {};

  const Json* bullet = find(paragraph, "bullet");
  if (bullet && !bullet->is_object()) wrong_type("bullet", "an object", *bullet);
  // An empty bullet object counts as no bullet, so the text gets no prefix and the metadata no
  // list keys.
  const bool in_list = bullet && !bullet->empty();
  if (in_list) text = common::call_step<&GoogleDocsJSONLoader::_apply_bullet_prefix>(*this, text, *bullet, lists, list_counters);

  std::vector<Element> elements;
  elements.reserve(media_objects.size() + 1);
  // The placeholders are removed from a copy, just to see whether any words remain; the element
  // keeps the full text. For "[m1] [m2]" a single space is left, so two image elements and no text
  // element result. "See [m1]" gives one text element and one image element.
  std::string real_text = text;
  for (const auto& media : media_objects) remove_all(real_text, "[" + media_id_of(media) + "]");

  // Image-only paragraphs yield their image elements alone; a list prefix counts as text.
  if (!base::is_blank(real_text)) {
    ElementMetadata metadata = element_metadata_with(element_metadata, shared_extra);
    metadata.set("named_style_type", named_style_type);
    if (!heading_id.empty()) metadata.set("heading_id", heading_id);
    if (in_list) {
      metadata.set("list_id", text_at(*bullet, "listId"));
      // A level written as true or false stays so in the metadata, as the document has it.
      const Json* level = find(*bullet, "nestingLevel");
      metadata.set("list_nesting_level",
                   level && level->is_boolean() ? *level : Json(integer_at(*bullet, "nestingLevel", 0)));
    }
    // The media are copied here because the loop below moves each of them out into its image
    // element. An image in a paragraph with words thus appears in the text element's metadata and
    // in an element of its own.
    if (!media_objects.empty()) metadata.set("media", Json(media_objects));
    if (!composed.links.empty()) metadata.set("links", Json(composed.links));
    elements.emplace_back(std::move(text), std::string(section_structure), std::move(metadata));
  }
  for (auto& media : media_objects) {
    // Image elements start from the base metadata again, without the paragraph's style, heading,
    // list or link entries.
    ElementMetadata metadata = element_metadata_with(element_metadata, shared_extra);
    // The text is built while the media dictionary is still whole; after the move below its id and
    // title could no longer be read.
    std::string image_text = common::call_step<&GoogleDocsJSONLoader::_build_image_element_text>(*this, media);
    Json media_list = Json::array();
    media_list.push_back(std::move(media));
    metadata.set("media", std::move(media_list));
    elements.emplace_back(std::move(image_text), std::string(model::structure::IMAGE), std::move(metadata));
  }
  return elements;
}

ParagraphText GoogleDocsJSONLoader::_build_paragraph_text(const Json& elements, const Json& inline_objects,
                                                          const Json& footnotes) const {
  ParagraphText out;
  for (const auto& entry : elements) {
    ProcessedElement processed = common::call_step<&GoogleDocsJSONLoader::_process_paragraph_element>(*this, item_object(entry, "elements"), inline_objects, footnotes);
    // Pieces are joined without a separator, since the runs bring their own spaces and line
    // breaks. Media and links are gathered in the order in which they occur.
    out.text += processed.text;
    if (processed.media) out.media_objects.push_back(std::move(*processed.media));
    if (processed.link && !processed.link->empty()) out.links.push_back(std::move(*processed.link));
  }
  return out;
}

ProcessedElement GoogleDocsJSONLoader::_process_paragraph_element(const Json& element, const Json& inline_objects,
                                                                  const Json& footnotes) const {
  // The kinds are tested in a fixed order and the first one present wins; whatever is not a run,
  // an inline object or a footnote goes to _process_simple_element.
  if (element.contains("textRun")) {
    auto [text, url] = common::call_step<&GoogleDocsJSONLoader::_format_text_run>(*this, kind_object(element, "textRun"));
    return {std::move(text), std::nullopt, std::move(url)};
  }
  if (element.contains("inlineObjectElement")) {
    ResolvedObject resolved = common::call_step<&GoogleDocsJSONLoader::_resolve_inline_object>(*this, element, inline_objects);
    // An object that could not be resolved, such as an image whose download failed, leaves no
    // trace in the text.
    if (!resolved.placeholder || resolved.placeholder->empty()) return {};
    return {std::move(*resolved.placeholder), std::move(resolved.media), std::nullopt};
  }
  if (element.contains("footnoteReference")) {
    const Json& reference = kind_object(element, "footnoteReference");
    return {common::call_step<&GoogleDocsJSONLoader::_resolve_footnote_text>(*this, std::string(text_at(reference, "footnoteId")),
                                   std::string(text_at(reference, "footnoteNumber")), footnotes),
            std::nullopt, std::nullopt};
  }
  auto [text, url] = common::call_step<&GoogleDocsJSONLoader::_process_simple_element>(*this, element);
  return {std::move(text), std::nullopt, std::move(url)};
}

std::pair<std::string, std::optional<std::string>> GoogleDocsJSONLoader::_format_text_run(const Json& text_run) const {
  std::string content(text_at(text_run, "content"));
  const Json& link = object_at(object_at(text_run, "textStyle"), "link");
  // Blank runs are returned as they are even when linked, because a link around spaces or a line
  // break would have no visible label.
  if (link.empty() || base::is_blank(content)) return {std::move(content), std::nullopt};

  // Trailing line breaks must not end up inside the brackets, and they are not put back after the
  // link: "site" plus a line break becomes "[site](url)". The view looks into content, so content
  // may not be moved while markdown_link can still be called.
  std::string_view display = content;
  while (!display.empty() && display.back() == '\n') display.remove_suffix(1);
  const auto markdown_link = [&](std::string_view target) {
    return "[" + std::string(display) + "](" + std::string(target) + ")";
  };

  // Targets are tried in the order address, tab, heading, bookmark. The address alone is also
  // returned as a link for the metadata; the others become "#id" anchors in the text, with nothing
  // to collect.
  const std::string_view url = text_at(link, "url");
  if (!url.empty()) return {markdown_link(url), std::string(url)};
  const std::string_view tab_id = text_at(link, "tabId");
  if (!tab_id.empty()) return {markdown_link("#" + std::string(tab_id)), std::nullopt};
  // A non-empty "heading" object decides the id even without an "id" of its own.
  const Json& heading = object_at(link, "heading");
  const std::string_view heading_id = heading.empty() ? text_at(link, "headingId") : text_at(heading, "id");
  if (!heading_id.empty()) return {markdown_link("#" + std::string(heading_id)), std::nullopt};
  const Json& bookmark = object_at(link, "bookmark");
  const std::string_view bookmark_id = bookmark.empty() ? text_at(link, "bookmarkId") : text_at(bookmark, "id");
  if (!bookmark_id.empty()) return {markdown_link("#" + std::string(bookmark_id)), std::nullopt};
  // A link object without a usable target leaves the run unchanged, including its trailing line
  // breaks.
  return {std::move(content), std::nullopt};
}

std::string GoogleDocsJSONLoader::_apply_bullet_prefix(const std::string& text, const Json& bullet, const Json& lists,
                                                       ListCounters& list_counters) const {
  const std::string list_id(text_at(bullet, "listId"));
  const int64_t nesting_level = integer_at(bullet, "nestingLevel", 0);
  // The range must be checked before the level is used as a length and an index: cast to size_t, a
  // negative level would become enormous. Levels that integer_at cut to the 64-bit range are
  // refused here as well.
  if (nesting_level < 0 || nesting_level > MAX_LIST_NESTING_LEVEL)
    throw ValueError("Google Docs JSON: 'nestingLevel' " + integer_text_at(bullet, "nestingLevel", nesting_level) +
                     " is outside 0.." +
                     std::to_string(MAX_LIST_NESTING_LEVEL));
  // Two spaces for each level, so level 2 is indented by four.
  std::string prefix(static_cast<size_t>(nesting_level) * 2, ' ');

  const Json& list = object_at(lists, list_id);
  const Json& nesting_levels = list_at(object_at(list, "listProperties"), "nestingLevels");
  // An unknown list, or a level the list does not describe, gets a plain dash and leaves the
  // counters alone.
  if (static_cast<size_t>(nesting_level) >= nesting_levels.size()) return prefix + "- " + text;

  const Json& level = item_object(nesting_levels[static_cast<size_t>(nesting_level)], "nestingLevels");
  const std::string_view glyph_type = text_at(level, "glyphType");
  const std::string_view glyph_symbol = text_at(level, "glyphSymbol");
  const bool unordered =
      std::find(UNORDERED_GLYPH_TYPES.begin(), UNORDERED_GLYPH_TYPES.end(), glyph_type) != UNORDERED_GLYPH_TYPES.end();
  if (!unordered) {
    // Ordered levels are numbered in decimal whatever their glyph type.
    const int64_t number = ++list_counters[{list_id, nesting_level}];
    return prefix + std::to_string(number) + ". " + text;
  }
  // An unordered level without a symbol of its own gets the dash.
  return prefix + (glyph_symbol.empty() ? std::string("-") : std::string(glyph_symbol)) + " " + text;
}

// ------------------------------------------------------------------------------------------
// Inline content

std::pair<std::string, std::optional<std::string>> GoogleDocsJSONLoader::_process_simple_element(
    const Json& element) const {
  if (element.contains("person")) return {common::call_step<&GoogleDocsJSONLoader::_format_person_element>(*this, kind_object(element, "person")), std::nullopt};
  if (element.contains("richLink")) {
    auto [text, uri] = common::call_step<&GoogleDocsJSONLoader::_format_rich_link_element>(*this, kind_object(element, "richLink"));
    return {std::move(text), std::move(uri)};
  }
  if (element.contains("equation")) return {std::string(PLACEHOLDER_EQUATION), std::nullopt};
  if (element.contains("horizontalRule")) return {"---", std::nullopt};
  // Other kinds add an empty text, so they vanish from the paragraph without stopping the walk.
  return {"", std::nullopt};
}

std::string GoogleDocsJSONLoader::_format_person_element(const Json& person) const {
  const Json& properties = object_at(person, "personProperties");
  const std::string_view name = text_at(properties, "name");
  const std::string_view email = text_at(properties, "email");
  // With both parts the result is "name <email>"; with one of them, that one alone; with neither,
  // an empty text.
  if (!name.empty() && !email.empty()) return std::string(name) + " <" + std::string(email) + ">";
  return std::string(name.empty() ? email : name);
}

std::pair<std::string, std::string> GoogleDocsJSONLoader::_format_rich_link_element(const Json& rich_link) const {
  // These two keys are required, unlike most members, which have defaults: without an address
  // there is no target to write. The KeyError is not among the errors that naming_the_document
  // rewrites. A missing title is allowed, and the address then serves as the label too.
  if (!rich_link.contains("richLinkProperties")) throw KeyError("richLinkProperties");
  const Json& properties = kind_object(rich_link, "richLinkProperties");
  if (!properties.contains("uri")) throw KeyError("uri");
  const std::string uri(text_at(properties, "uri"));
  const std::string_view title = text_at(properties, "title");
  return {"[" + std::string(title.empty() ? std::string_view(uri) : title) + "](" + uri + ")", uri};
}

std::string GoogleDocsJSONLoader::_resolve_footnote_text(const std::string& footnote_id,
                                                         const std::string& footnote_number,
                                                         const Json& footnotes) const {
  // The footnote is written out at the place of its reference. An id that is not among the
  // footnotes yields no content and ends in an empty text.
  const Json& footnote = object_at(footnotes, footnote_id);
  std::string body;
  for (const auto& entry : list_at(footnote, "content")) {
    const Json& item = item_object(entry, "content");
    if (!item.contains("paragraph")) continue;
    for (const auto& run_entry : list_at(kind_object(item, "paragraph"), "elements")) {
      const Json& element = item_object(run_entry, "elements");
      // Raw run contents are joined here without _format_text_run, so a link inside a footnote
      // appears as its plain words.
      if (element.contains("textRun")) body += text_at(kind_object(element, "textRun"), "content");
    }
  }
  body.resize(base::rstrip_space(body).size());
  if (body.empty()) return "";
  // Charged for each reference, because every one of them inserts another copy of the same body; a
  // short document could otherwise grow without bound. Empty footnotes have already returned and
  // cost nothing.
  spend_repeated_text(body.size());
  // Number "2" with the body "See above" gives "[^2: See above]"; without a number it is "[See
  // above]".
  if (!footnote_number.empty()) return "[^" + footnote_number + ": " + body + "]";
  return "[" + body + "]";
}

// ------------------------------------------------------------------------------------------
// Tables

std::optional<Element> GoogleDocsJSONLoader::_extract_table_element(
    const Json& table_data, const Json& inline_objects, const Json& positioned_objects, const Json& footnotes,
    const Json& lists, ListCounters& list_counters, const ElementMetadata& element_metadata,
    const Json& shared_extra) const {
  const TableGrid grid =
      common::call_step<&GoogleDocsJSONLoader::_build_table_grid>(*this, table_data, inline_objects, positioned_objects, footnotes, lists, list_counters);
  TableGrid trimmed = trim_table_empty_cells(grid);
  // Returning here when nothing is left also ensures that the header lookup and the size() - 1
  // below have at least one row to work with.
  if (trimmed.empty()) return std::nullopt;

  // The flagged index counts document rows and is applied to the trimmed rows unchanged.
  const int64_t flagged = common::call_step<&GoogleDocsJSONLoader::_find_header_row_index>(*this, table_data);
  if (flagged < 0)
    throw ValueError("_find_header_row_index returned " + std::to_string(flagged) + ", expected an int of 0 or more");
  size_t header_idx = static_cast<size_t>(flagged);
  // Trimming can leave fewer rows than the document has. With the flag on row 4 and three rows
  // remaining, the index would lie outside, so the first row becomes the header.
  if (header_idx >= trimmed.size()) header_idx = 0;
  std::vector<platform::dataframe::Row> data_rows;
  data_rows.reserve(trimmed.size() - 1);
  // Rows above the header are kept as data: with header row 1 of three, the data rows are 0 and 2.
  // The order in raw_table is not changed by this.
  for (size_t i = 0; i < trimmed.size(); ++i)
    if (i != header_idx) data_rows.push_back(trimmed[i]);
  std::string text = platform::dataframe::to_markdown(trimmed[header_idx], data_rows);

  ElementMetadata metadata = element_metadata_with(element_metadata, shared_extra);
  // The rows are moved away here, so the Markdown text has to be finished before this line.
  metadata.set("raw_table", Json(std::move(trimmed)));
  return Element(std::move(text), std::string(model::TABLE), std::move(metadata));
}

TableGrid GoogleDocsJSONLoader::_build_table_grid(const Json& table_data, const Json& inline_objects,
                                                  const Json& positioned_objects, const Json& footnotes,
                                                  const Json& lists, ListCounters& list_counters) const {
  const Json& row_nodes = list_at(table_data, "tableRows");
  // Sized from the row nodes present, never from the node's "rows" claim: well-formed documents
  // have one node per row, and a false claim cannot make the grid huge.
  const size_t n_rows = row_nodes.size();
  size_t n_cols = 0;
  // The widest row sets the column count. Each row node is also checked to be an object here,
  // before the grid is allocated.
  for (const auto& row : row_nodes) n_cols = std::max(n_cols, list_at(item_object(row, "tableRows"), "tableCells").size());
  // Dividing the limit avoids the overflow that multiplying rows by columns could cause, and the
  // test for zero rows guards the division. With a limit of 10 and 3 rows, 10 / 3 is 3: three
  // columns pass with 9 cells, four are refused with 12.
  if (n_rows > 0 && n_cols > MAX_TABLE_CELLS / n_rows)
    throw ValueError("Google Docs JSON: a table of " + std::to_string(n_rows) + " rows and " +
                     std::to_string(n_cols) + " columns exceeds the limit of " + std::to_string(MAX_TABLE_CELLS) +
                     " cells");

  // All cells start as empty strings, so rows with fewer cells than the widest are filled up with
  // blanks.
  TableGrid grid(n_rows, std::vector<std::string>(n_cols));
  // Lives across the rows: a cell that spans downwards leaves its text here under the row and
  // column where it is due, and the later row collects it. This requires the rows to be filled
  // from top to bottom.
  RowSpanCarry row_span_carry;
  // Comparing every row's width after each row costs time that grows with the square of the row
  // count, so it is done just when the step is a replaced one.
  const bool replaced = common::step_replaced<&GoogleDocsJSONLoader::_fill_row_into_grid>(*this);
  for (size_t i = 0; i < n_rows; ++i) {
    common::call_step<&GoogleDocsJSONLoader::_fill_row_into_grid>(*this, row_nodes[i], i, n_rows, n_cols, grid,
                                                                  row_span_carry, inline_objects, positioned_objects,
                                                                  footnotes, lists, list_counters);
    // The next rows are written by index: a replaced step must leave the grid's shape alone.
    const bool same_shape =
        !replaced || (grid.size() == n_rows && std::all_of(grid.begin(), grid.end(), [n_cols](const auto& cells) {
                        return cells.size() == n_cols;
                      }));
    if (!same_shape) throw ValueError("_fill_row_into_grid: the grid must keep its rows and columns");
  }
  return grid;
}

void GoogleDocsJSONLoader::_fill_row_into_grid(const Json& row, size_t row_idx, size_t n_rows, size_t n_cols,
                                               TableGrid& grid, RowSpanCarry& row_span_carry,
                                               const Json& inline_objects, const Json& positioned_objects,
                                               const Json& footnotes, const Json& lists,
                                               ListCounters& list_counters) const {
  // The walk always hands a row of the grid; a caller of its own may not.
  if (row_idx >= n_rows || row_idx >= grid.size())
    throw ValueError("Google Docs JSON: row " + std::to_string(row_idx) + " is outside a grid of " +
                     std::to_string(std::min(n_rows, grid.size())) + " rows");
  if (grid[row_idx].size() < n_cols)
    throw ValueError("Google Docs JSON: row " + std::to_string(row_idx) + " of the grid holds " +
                     std::to_string(grid[row_idx].size()) + " cells, not " + std::to_string(n_cols));
  const Json& cells = list_at(row, "tableCells");
  // Columns of this row already filled by a wider cell to their left; unlike the row-span carry,
  // this is forgotten at the end of the row.
  std::set<size_t> col_span_covered;
  // j is both the position in the cell list and the grid column, which holds because cells covered
  // by a span still take a place in the list. They are skipped below, not shifted.
  for (size_t j = 0; j < cells.size() && j < n_cols; ++j) {
    // A pending row-span fill wins over a column-span mark of this row.
    if (const auto pending = row_span_carry.find({row_idx, j}); pending != row_span_carry.end()) {
      // The node at a covered place is not read at all, so its content causes no image request.
      // The entry is erased once used, which keeps the map down to fills still due.
      grid[row_idx][j] = std::move(pending->second);
      row_span_carry.erase(pending);
      continue;
    }
    if (col_span_covered.count(j)) continue;

    const Json& cell = item_object(cells[j], "tableCells");
    const std::string cell_text = common::call_step<&GoogleDocsJSONLoader::_extract_cell_text>(*this, list_at(cell, "content"), inline_objects, positioned_objects,
                                                     footnotes, lists, list_counters);
    const Json& style = object_at(cell, "tableCellStyle");
    // A span of 0 or below counts as 1, so each cell that is read fills at least its own place.
    const int64_t col_span = std::max<int64_t>(integer_at(style, "columnSpan", 1), 1);
    const int64_t row_span = std::max<int64_t>(integer_at(style, "rowSpan", 1), 1);
    // Spans are cut at the grid's last column and last row.
    const size_t end_col = j + static_cast<size_t>(std::min<int64_t>(col_span, static_cast<int64_t>(n_cols - j)));
    const size_t end_row =
        row_idx + static_cast<size_t>(std::min<int64_t>(row_span, static_cast<int64_t>(n_rows - row_idx)));

    // Charged for the whole area before any copy is made: 10 bytes over 2 columns and 3 rows cost
    // 60. An unmerged cell also pays for its one copy.
    spend_repeated_text(cell_text.size() * (end_col - j) * (end_row - row_idx));
    // A cell at row 0, column 1 spanning two columns and two rows fills columns 1 and 2 of row 0,
    // marks column 2 as covered, and leaves its text for row 1 under columns 1 and 2.
    for (size_t c = j; c < end_col; ++c) grid[row_idx][c] = cell_text;
    for (size_t c = j + 1; c < end_col; ++c) col_span_covered.insert(c);
    for (size_t r = row_idx + 1; r < end_row; ++r)
      for (size_t c = j; c < end_col; ++c) row_span_carry[{r, c}] = cell_text;
  }
}

std::string GoogleDocsJSONLoader::_extract_cell_text(const Json& cell_content, const Json& inline_objects,
                                                     const Json& positioned_objects, const Json& footnotes,
                                                     const Json& lists, ListCounters& list_counters) const {
  std::string text;
  bool first = true;
  // The line break goes before each part except the first, so the text neither begins nor ends
  // with a separator.
  const auto append_part = [&](std::string_view part) {
    if (!first) text += '\n';
    text += part;
    first = false;
  };
  for (const auto& entry : cell_content) {
    const Json& item = item_object(entry, "content");
    if (item.contains("paragraph")) {
      // Cell paragraphs take the run loop alone: no list prefix, no floating images.
      const std::string paragraph_text =
          common::call_step<&GoogleDocsJSONLoader::_build_paragraph_text>(*this, list_at(kind_object(item, "paragraph"), "elements"), inline_objects, footnotes).text;
      const std::string_view kept = base::rstrip_space(paragraph_text);
      // Blank paragraphs are dropped and leave no empty line in the cell.
      if (!kept.empty()) append_part(kept);
    } else if (item.contains("table")) {
      const TableGrid nested = trim_table_empty_cells(common::call_step<&GoogleDocsJSONLoader::_build_table_grid>(*this, 
          kind_object(item, "table"), inline_objects, positioned_objects, footnotes, lists, list_counters));
      if (nested.empty()) continue;
      // A nested table is built by the same steps as an outer one, with a cell limit of its own,
      // and then written as text: the rows a, b and c, d become "a | b" and, on the next line, "c
      // | d".
      std::string flattened;
      for (size_t r = 0; r < nested.size(); ++r) {
        if (r) flattened += '\n';
        for (size_t c = 0; c < nested[r].size(); ++c) {
          if (c) flattened += " | ";
          flattened += nested[r][c];
        }
      }
      append_part(flattened);
    }
  }
  return text;
}

int64_t GoogleDocsJSONLoader::_find_header_row_index(const Json& table_data) const {
  const Json& row_nodes = list_at(table_data, "tableRows");
  // The first flagged row wins. Without a flag the answer is 0, the same as for a flagged first
  // row, so a table always has a header row.
  for (size_t i = 0; i < row_nodes.size(); ++i)
    if (flag_at(object_at(item_object(row_nodes[i], "tableRows"), "tableRowStyle"), "tableHeader")) return static_cast<int64_t>(i);
  return 0;
}

// ------------------------------------------------------------------------------------------
// Embedded objects and images

ResolvedObject GoogleDocsJSONLoader::_resolve_inline_object(const Json& element, const Json& inline_objects) const {
  if (!element.contains("inlineObjectElement")) throw KeyError("inlineObjectElement");
  // An id that is absent or unknown is no error: the nested lookups end in an empty object, which
  // _resolve_embedded_object answers with neither placeholder nor media.
  const std::string object_id(text_at(kind_object(element, "inlineObjectElement"), "inlineObjectId"));
  const Json& embedded =
      object_at(object_at(object_at(inline_objects, object_id), "inlineObjectProperties"), "embeddedObject");
  return common::call_step<&GoogleDocsJSONLoader::_resolve_embedded_object>(*this, embedded, object_id);
}

ResolvedObject GoogleDocsJSONLoader::_resolve_positioned_image(const std::string& object_id,
                                                               const Json& positioned_objects) const {
  // The path differs from that of inline objects in its properties key; from the embedded object
  // onwards both kinds are handled alike.
  const Json& embedded = object_at(
      object_at(object_at(positioned_objects, object_id), "positionedObjectProperties"), "embeddedObject");
  return common::call_step<&GoogleDocsJSONLoader::_resolve_embedded_object>(*this, embedded, object_id);
}

ResolvedObject GoogleDocsJSONLoader::_resolve_embedded_object(const Json& embedded_obj,
                                                              const std::string& object_id) const {
  // Charts are tested before images, so an object that has both a chart reference and an image
  // address becomes a link and nothing is downloaded.
  const Json& chart = object_at(object_at(embedded_obj, "linkedContentReference"), "sheetsChartReference");
  if (!chart.empty()) {
    // Neither the title nor the address is escaped: they stand in the link as written.
    std::string address(SHEETS_CHART_BASE_URL);
    constexpr std::string_view field = "{spreadsheet_id}";
    // The base address has to contain this field: if find did not locate it, replace would throw
    // std::out_of_range.
    address.replace(address.find(field), field.size(), text_at(chart, "spreadsheetId"));
    const std::string_view title = text_at(embedded_obj, "title");
    return {"[" + std::string(title.empty() ? std::string_view("Linked Chart") : title) + "](" + address + ")",
            std::nullopt};
  }
  const std::string url(text_at(object_at(embedded_obj, "imageProperties"), "contentUri"));
  if (url.empty()) return {};
  // Read before the download so a malformed title fails without a request.
  const std::string title(text_at(embedded_obj, "title"));
  const std::string description(text_at(embedded_obj, "description"));
  std::optional<std::string> content;
  if (!current_walk) {
    content = common::call_step<&GoogleDocsJSONLoader::_download_image_as_base64>(*this, url, object_id);
  } else if (const auto fetched = current_walk->images.find(url); fetched != current_walk->images.end()) {
    // The content is copied because it is moved into the media dictionary below, while the cache
    // must still serve later objects with the same address.
    content = fetched->second;
    const auto failed = current_walk->failed_requests.find(url);
    // The first failure was logged by the download step itself. A cached failure without a
    // recorded reason, as a replaced download step may leave, is passed over without a message.
    if (!content && failed != current_walk->failed_requests.end()) log_skipped_image(object_id, failed->second);
  } else {
    content = common::call_step<&GoogleDocsJSONLoader::_download_image_as_base64>(*this, url, object_id);
    // Failures are stored too, so an address that could not be fetched is not tried again during
    // this walk. The entry must be made before content is moved from.
    current_walk->images.emplace(url, content);
  }
  // An empty download is treated like a failed one: no placeholder, no media.
  if (!content || content->empty()) return {};

  Json media = model::Media{model::MediaType::IMAGE, std::move(*content), model::MediaContentType::BASE64}.to_dict();
  media["image_title"] = title;
  media["image_description"] = description;
  // The exact form "[id]" matters: _extract_paragraph_elements removes the same string to find out
  // whether a paragraph holds anything besides images.
  std::string placeholder = "[" + media["media_id"].get<std::string>() + "]";
  return {std::move(placeholder), std::move(media)};
}

std::string GoogleDocsJSONLoader::_build_image_element_text(const Json& media_dict) const {
  // The result reads like "[m1] Title: Map Description: Old town"; an empty title or description
  // is left out together with its label.
  std::string text = "[" + media_id_of(media_dict) + "]";
  const std::string_view title = text_at(media_dict, "image_title");
  const std::string_view description = text_at(media_dict, "image_description");
  if (!title.empty()) text += " Title: " + std::string(title);
  if (!description.empty()) text += " Description: " + std::string(description);
  return text;
}

std::optional<std::string> GoogleDocsJSONLoader::_download_image_as_base64(const std::string& url,
                                                                           const std::string& object_id) const {
  // A RequestError costs the document one image and no more; any other exception leaves this step
  // and ends the walk.
  try {
    platform::http::Response response = http_->get(url, REQUEST_TIMEOUT_SECONDS, MAX_IMAGE_BYTES);
    platform::http::raise_for_status(response);
    return base::base64_encode(response.body);
  } catch (const platform::http::RequestError& error) {
    log_skipped_image(object_id, error.what());
    // Kept for later objects with the same address, which take the cached failure and log this
    // reason under their own ids. Outside a walk there is no cache to serve, so nothing is
    // recorded.
    if (current_walk) current_walk->failed_requests.insert_or_assign(url, error.what());
    return std::nullopt;
  }
}

}  // namespace sorvane::loader::google
