/*
 * Carries an element through a walk as a FlatItem and turns it back into JSON at the end. Items
 * start in from_head, on_copy or from_dict; from then on the tag path and the row cells live in
 * vectors, while the metadata merely keeps the places of their keys. full_metadata and to_dict
 * write the vectors' contents into those places. HeadScope and can_share work together through
 * thread-local state, so a scope's answer counts only on the thread that opened it.
 */
#include "sorvane/loader/html/flat/flat_item.hpp"

#include "base/errors.hpp"
#include "sorvane/utils/html_constants.hpp"

namespace sorvane::loader::html::flat {

namespace {
const std::string kHtmlTags(sorvane::utils::ItemDataKeys::HTML_TAGS);
const std::string kRowItem(sorvane::utils::ItemDataKeys::ROW_ITEM);

// The keys the walk writes into items, reads from them or removes from them.
constexpr std::string_view kWalkKeys[] = {
    sorvane::utils::ItemDataKeys::HTML_TAGS, sorvane::utils::ItemDataKeys::ROW_ITEM,
    sorvane::utils::ItemDataKeys::COLSPAN,   sorvane::utils::ItemDataKeys::ROWSPAN,
    "media", "alternate_text", "href", "raw_table"};

// The head of the innermost live HeadScope on this thread, and can_share's answer for it.
thread_local const Json* scoped_head = nullptr;
thread_local bool scoped_answer = false;

// Only top-level keys are compared; a null head is not an object and so gets copied.
bool reads_as_shareable(const Json& head) {
  if (!head.is_object()) return false;
  for (auto it = head.begin(); it != head.end(); ++it)
    for (const auto key : kWalkKeys)
      if (it.key() == key) return false;
  return true;
}

}  // namespace

// The head is matched by address, so an equal head stored elsewhere is scanned afresh.
bool FlatItem::can_share(const Json& head) {
  return &head == scoped_head ? scoped_answer : reads_as_shareable(head);
}

// The initialisers save the outer scope's state before the body overwrites it. Scopes must
// therefore end in reverse order of their creation.
FlatItem::HeadScope::HeadScope(const Json& head) : previous_head_(scoped_head), previous_answer_(scoped_answer) {
  scoped_answer = reads_as_shareable(head);
  scoped_head = &head;
}

FlatItem::HeadScope::~HeadScope() {
  scoped_head = previous_head_;
  scoped_answer = previous_answer_;
}

FlatItem FlatItem::from_head(std::string text, const Json& head) {
  if (!can_share(head)) return on_copy(std::move(text), head);
  FlatItem item;
  item.text = std::move(text);
  item.shared_head = &head;
  return item;
}

FlatItem FlatItem::on_copy(std::string text, const Json& head) {
  FlatItem item;
  item.text = std::move(text);
  item.metadata = head;
  // Page metadata given by the caller may already hold a tag path; it then starts the path.
  if (const auto it = item.metadata.find(kHtmlTags); it != item.metadata.end() && it->is_array()) {
    item.has_tags = true;
    // The JSON list runs outermost first, so ["body", "div"] is stored as {"div", "body"}. A tag
    // that is not a string is kept as its JSON text.
    for (auto tag = it->rbegin(); tag != it->rend(); ++tag)
      item.tags.push_back(tag->is_string() ? tag->get<std::string>() : tag->dump());
  }
  return item;
}

FlatItem FlatItem::from_dict(const Json& element) {
  if (!element.is_object()) throw TypeError("an element must be a mapping with text, structure and metadata");
  const auto text = element.find("text");
  if (text == element.end() || !text->is_string()) throw TypeError("an element's text must be a str");
  const auto metadata = element.find("metadata");
  // The element's metadata is the item's own: it is copied, never referred to.
  FlatItem item = on_copy(text->get<std::string>(),
                          metadata != element.end() && metadata->is_object() ? *metadata : Json::object());
  // A structure of another type is ignored and the default stays, whereas a bad text throws.
  if (const auto structure = element.find("structure"); structure != element.end() && structure->is_string())
    item.structure = structure->get<std::string>();
  // Cells are read recursively, so one malformed cell fails the whole row. An empty list still
  // marks the item as having cells.
  if (const auto cells = item.metadata.find(kRowItem); cells != item.metadata.end() && cells->is_array()) {
    std::vector<FlatItem> row_cells;
    for (const auto& cell : *cells) row_cells.push_back(from_dict(cell));
    item.set_cells(std::move(row_cells));
  }
  return item;
}

void FlatItem::ensure_path() {
  if (has_tags) return;
  has_tags = true;
  tags.clear();
  // Enclosing elements add their names one by one: room for a usual depth at once.
  tags.reserve(4);
  // The null only reserves the key's position; full_metadata replaces it with the path.
  if (!metadata.contains(kHtmlTags)) metadata[kHtmlTags] = nullptr;
}

void FlatItem::set_path(std::string tag) {
  ensure_path();
  tags.assign(1, std::move(tag));
}

void FlatItem::set_cells(std::vector<FlatItem> row_cells) {
  cells = std::move(row_cells);
  has_cells = true;
  if (!metadata.contains(kRowItem)) metadata[kRowItem] = nullptr;
}

void FlatItem::set(const std::string& key, Json value) {
  // Keeps the rule that an item's own metadata never repeats a key of its shared head.
  if (shared_head && shared_head->contains(key)) unshare_head();
  metadata[key] = std::move(value);
}

void FlatItem::unshare_head() {
  if (!shared_head) return;
  Json full = *shared_head;
  // Own keys go on after the head's: head {a: 1} with own {b: 2} gives {a: 1, b: 2}. Null metadata
  // adds nothing.
  for (auto it = metadata.begin(); it != metadata.end(); ++it) full[it.key()] = std::move(it.value());
  metadata = std::move(full);
  shared_head = nullptr;
}

Json FlatItem::with_head() const {
  // Works on a copy, so this item goes on sharing its head.
  FlatItem copy = *this;
  copy.unshare_head();
  if (copy.metadata.is_null()) return Json::object();
  return std::move(copy.metadata);
}

const Json* FlatItem::media() const {
  // Looking at the item's own keys is enough, because can_share refuses a head that holds "media".
  const auto it = metadata.find("media");
  return it != metadata.end() && it->is_array() ? &*it : nullptr;
}

Json FlatItem::path_json() const {
  Json out = Json::array();
  for (auto it = tags.rbegin(); it != tags.rend(); ++it) out.push_back(*it);
  return out;
}

Json FlatItem::cells_json() const {
  Json out = Json::array();
  // Each cell is copied first, since to_dict consumes the item it is called on.
  for (const auto& cell : cells) out.push_back(FlatItem(cell).to_dict());
  return out;
}

// The temporary copy selects the rvalue overload below, so this does not call itself.
Json FlatItem::full_metadata() const& { return FlatItem(*this).full_metadata(); }

Json FlatItem::full_metadata() && {
  unshare_head();
  if (has_tags) metadata[kHtmlTags] = path_json();
  if (has_cells) {
    Json out = Json::array();
    for (auto& cell : cells) out.push_back(std::move(cell).to_dict());
    metadata[kRowItem] = std::move(out);
  }
  if (metadata.is_null()) metadata = Json::object();
  return std::move(metadata);
}

Json FlatItem::to_dict() && {
  Json out = Json::object();
  // Text and structure can be moved out first because full_metadata reads neither.
  out["text"] = std::move(text);
  out["structure"] = std::move(structure);
  out["metadata"] = std::move(*this).full_metadata();
  return out;
}

// Leaves holds_table, page_content and origin out of the comparison. Items on the same head
// compare just their own keys, null counting as empty; otherwise both are written out with their
// heads, so a shared head equals a copied one.
bool FlatItem::operator==(const FlatItem& other) const {
  const auto same_own_keys = [&] {
    if (metadata.is_null() || other.metadata.is_null()) return metadata.empty() && other.metadata.empty();
    return metadata == other.metadata;
  };
  return text == other.text && structure == other.structure && has_tags == other.has_tags && tags == other.tags &&
         has_cells == other.has_cells && cells == other.cells &&
         (shared_head == other.shared_head ? same_own_keys() : with_head() == other.with_head());
}

}  // namespace sorvane::loader::html::flat
