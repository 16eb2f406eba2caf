#include "sorvane/parser/document/pdf_parser.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/errors.hpp"
#include "base/interruption.hpp"
#include "base/json_values.hpp"
#include "base/python_text.hpp"
#include "sorvane/model/element_rule.hpp"
#include "sorvane/parser/parser_values.hpp"

namespace sorvane::parser::document {

namespace {

// The metadata fields the parse reads, found in one walk over an element's metadata (null where
// absent): the passes below read these pointers, not the metadata again, so a long list's
// metadata objects are each walked once however many passes the parse makes.
struct MetadataFields {
  const Json* font_family = nullptr;
  const Json* font_size = nullptr;
  const Json* coordinates = nullptr;
  const Json* page_number = nullptr;
  const Json* layout_height = nullptr;
  const Json* role = nullptr;
  // Whether the three declared fields come first, as the element record dumps the metadata.
  bool in_dump_order = false;

  explicit MetadataFields(const Json& metadata);
};

// An element of the caller's list read in place: the parse reads text and metadata where
// they are and keeps only the structures, so the list is copied once, into the result.
struct ElementView {
  std::string_view text;
  std::string_view structure;
  MetadataFields metadata;
};

constexpr const auto& kDeclaredFields = model::DECLARED_METADATA_FIELDS;

// The elements of the list, each checked by the element model's rules; the first one the
// model refuses raises the model's own error.
std::vector<ElementView> read_elements(const Json& loaded_elements) {
  if (!loaded_elements.is_array()) model::Element::read_element_list(loaded_elements);  // raises
  std::vector<ElementView> elements;
  elements.reserve(loaded_elements.size());
  for (size_t i = 0; i < loaded_elements.size(); ++i) {
    base::poll_stop();  // a list of a million elements; each pass over it below polls too
    const Json& item = loaded_elements[i];
    const model::ElementParts<const Json*> parts = model::plain_element_parts(item);
    if (!parts) {
      model::Element::from_list_item(Json(item), i);  // raises the model's error
      throw TypeError("an element does not follow the element model");
    }
    elements.push_back(ElementView{parts.text->get_ref<const std::string&>(),
                                   parts.structure ? std::string_view(parts.structure->get_ref<const std::string&>())
                                                   : model::UNCATEGORIZED_TEXT,
                                   MetadataFields(*parts.metadata)});
  }
  return elements;
}

// Whether the metadata holds the three declared fields first, as the element record dumps it.
bool metadata_in_order(const Json& metadata) {
  bool in_order = metadata.size() >= 3;
  auto it = metadata.begin();
  for (size_t i = 0; in_order && i < 3; ++i, ++it) in_order = it.key() == kDeclaredFields[i];
  return in_order;
}

MetadataFields::MetadataFields(const Json& metadata) : in_dump_order(metadata_in_order(metadata)) {
  static constexpr std::pair<std::string_view, const Json* MetadataFields::*> kFields[] = {
      {"font_family", &MetadataFields::font_family},     {"font_size", &MetadataFields::font_size},
      {"coordinates", &MetadataFields::coordinates},     {"page_number", &MetadataFields::page_number},
      {"layout_height", &MetadataFields::layout_height}, {"role", &MetadataFields::role},
  };
  for (const auto& [key, value] : metadata.get_ref<const Json::object_t&>()) {
    for (const auto& [name, field] : kFields) {
      if (key == name) {
        // Keys are unique within an object; the first one stands, as a lookup finds it.
        if (!(this->*field)) this->*field = &value;
        break;
      }
    }
  }
}

// The metadata as the element record dumps it: the three declared fields first, then the
// extra keys in their order.
Json metadata_dump(const Json& metadata) {
  if (metadata_in_order(metadata)) return metadata;
  Json out = Json::object();
  out.get_ref<Json::object_t&>().reserve(metadata.size());
  for (std::string_view field : kDeclaredFields) out[std::string(field)] = metadata[std::string(field)];
  for (auto item = metadata.begin(); item != metadata.end(); ++item) {
    const std::string& key = item.key();
    if (key != kDeclaredFields[0] && key != kDeclaredFields[1] && key != kDeclaredFields[2]) out[key] = item.value();
  }
  return out;
}

// Whether a loaded element holds text, structure and metadata alone and in that order, as
// the element record dumps it.
bool element_in_dump_order(const Json& element) {
  const auto& members = element.get_ref<const Json::object_t&>();
  return members.size() == 3 && members.begin()[0].first == "text" && members.begin()[1].first == "structure" &&
         members.begin()[2].first == "metadata";
}

// The result made of the loaded list itself. An element already in the record's form keeps its
// place and takes its structure where it stands: a long list is then neither copied nor
// allocated anew element by element. Any other element is made anew, its text, and its metadata
// where it is in order already, moving over, and what is left of it is freed before the next one.
Json to_list_dict(Json&& loaded_elements, const std::vector<ElementView>& elements) {
  auto& items = loaded_elements.get_ref<Json::array_t&>();
  for (size_t i = 0; i < elements.size(); ++i) {
    base::poll_stop();
    Json& loaded = items[i];
    const ElementView& view = elements[i];
    if (view.metadata.in_dump_order && element_in_dump_order(loaded)) {
      // The view's structure may be this very text, when the parse left it as it was.
      std::string& structure = loaded.get_ref<Json::object_t&>().begin()[1].second.get_ref<std::string&>();
      if (view.structure.data() != structure.data() || view.structure.size() != structure.size())
        structure.assign(view.structure);
      continue;
    }
    // The view's metadata is this element's own (read_elements checked it is there).
    Json& metadata = loaded["metadata"];
    Json element = Json::object();
    element.get_ref<Json::object_t&>().reserve(3);
    element["text"] = std::move(loaded["text"]);
    element["structure"] = std::string(view.structure);
    element["metadata"] = view.metadata.in_dump_order ? std::move(metadata) : metadata_dump(metadata);
    release_json(loaded);
    loaded = std::move(element);
  }
  return std::move(loaded_elements);
}

struct RoleEntry {
  std::string_view role;
  std::string_view structure;
};

// Roles of the layout model of the service-backed loaders; they override every other rule.
constexpr RoleEntry ROLE_TO_STRUCTURE[] = {
    {"title", model::TITLE},       {"sectionHeading", model::HEADING[1]}, {"footnote", model::FOOTNOTE},
    {"pageHeader", model::HEADER}, {"pageFooter", model::FOOTER},         {"pageNumber", model::FOOTER},
};

std::string at_index(size_t index) { return "element at index " + std::to_string(index); }

// Python compares and hashes 1, 1.0 and True alike; doubles do too once -0.0 is folded.
double key_number(double value) { return value + 0.0; }

struct PositionHash {
  size_t operator()(const PDFParser::Position& p) const {
    const size_t a = std::hash<double>()(p.bottom);
    return a ^ (std::hash<double>()(p.top) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

// A font style: (family, size); families compared as text, sizes as numbers.
struct Style {
  std::string family;
  double size;
  bool operator==(const Style&) const = default;
};

struct StyleHash {
  size_t operator()(const Style& s) const {
    const size_t a = std::hash<std::string>()(s.family);
    return a ^ (std::hash<double>()(s.size) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

bool is_uncategorized(const ElementView& element) { return element.structure == model::UNCATEGORIZED_TEXT; }

bool is_bold(const std::string& family) { return family.find("Bold") != std::string::npos; }

// A counted key of the metadata pass, named by the first element that has it.
struct Tally {
  size_t first_index;
  std::int64_t count;
};

// One parse: the elements and what has been read of their metadata.
class Parse {
 public:
  Parse(std::vector<ElementView>& elements, const Json& tolerance) : elements_(elements), tolerance_(tolerance) {}

  void run() {
    set_null_style_elements_as_paragraph(elements_);
    // The position counts come first: every element must carry its position, whatever the rest.
    count_positions();
    count_style_weights();
    if (weighted_styles_ == 0) return;  // nothing is left to label by metadata
    define_headers_and_footers(PDFParser::frequency_with_tolerance(positions_, position_counts_, tolerance_));
    const size_t body_style = choose_body_style();
    define_footnotes(body_style);
    define_structures_by_style(body_style);
  }

  // Elements whose font family and size are both null or absent carry no style to rank.
  static void set_null_style_elements_as_paragraph(std::vector<ElementView>& elements) {
    for (ElementView& element : elements) {
      if (!is_uncategorized(element)) continue;
      const Json* family = element.metadata.font_family;
      const Json* size = element.metadata.font_size;
      if ((!family || family->is_null()) && (!size || size->is_null())) element.structure = model::PARAGRAPH;
    }
  }

  std::vector<Tally> style_weights() {
    count_style_weights();
    std::vector<Tally> out(weighted_styles_);
    for (size_t id = 0; id < weighted_styles_; ++id) out[id].count = weights_[id];
    std::vector<bool> seen(weighted_styles_, false);
    for (size_t i = 0; i < elements_.size(); ++i) {
      base::poll_stop();
      if (style_id_[i] == kNoStyle || seen[style_id_[i]]) continue;
      seen[style_id_[i]] = true;
      out[style_id_[i]].first_index = i;
    }
    return out;
  }

  // The header and footer rule with the merged page counts given per position: `count_of`
  // answers the count of a position, or null when it has none (a KeyError of that position).
  template <class CountOf>
  void headers_and_footers_from(CountOf&& count_of) {
    count_positions();
    std::vector<std::int64_t> adjusted(positions_.size());
    for (size_t id = 0; id < positions_.size(); ++id) {
      base::poll_stop();
      const std::int64_t* count = count_of(positions_[id]);
      if (!count) throw KeyError(position_text(positions_[id]));
      adjusted[id] = *count;
    }
    define_headers_and_footers(adjusted);
  }

  static std::string position_text(const PDFParser::Position& position) {
    return "(" + base::real_literal(position.bottom) + ", " + base::real_literal(position.top) + ")";
  }

  // An element's vertical position and page (-1 when it has none), read by the pass's rules.
  PDFParser::Position position(size_t index) const { return read_position(index); }
  double page(size_t index) const { return read_page(index, -1); }

  bool footnote_candidate(size_t index, double body_size) {
    count_positions();
    style_id_.assign(elements_.size(), kNoStyle);
    return is_footnote_candidate(index, body_size);
  }

  // `body_family` names the body style only when it is text: no element's style has another.
  std::vector<std::pair<size_t, std::string_view>> style_categories(const Json& body_family, double body_size) {
    count_style_weights();
    size_t body_style = kNoStyle;
    if (body_family.is_string()) {
      const auto body = style_ids_.find(Style{body_family.get_ref<const std::string&>(), key_number(body_size)});
      if (body != style_ids_.end()) body_style = body->second;
    }
    return label_by_style(body_style, body_size, false);
  }

  std::vector<Tally> position_counts() {
    count_positions();
    std::vector<Tally> out(positions_.size());
    std::vector<bool> seen(positions_.size(), false);
    for (size_t i = 0; i < elements_.size(); ++i) {
      base::poll_stop();
      const size_t id = position_id_[i];
      if (seen[id]) continue;
      seen[id] = true;
      out[id] = {i, position_counts_[id]};
    }
    return out;
  }

 private:

  PDFParser::Position read_position(size_t index) const {
    const Json* coordinates = elements_[index].metadata.coordinates;
    if (!coordinates) throw IndexError("list index out of range: the " + at_index(index) + " has no coordinates");
    if (!coordinates->is_array())
      throw TypeError("coordinates of the " + at_index(index) + " must be a list of four numbers, not " +
                      host_type_name(*coordinates));
    if (coordinates->size() < 4)
      throw IndexError("list index out of range: coordinates of the " + at_index(index) + " hold " +
                       std::to_string(coordinates->size()) + " values, not four");
    double edges[2];
    for (size_t k = 0; k < 2; ++k) {
      const Json& value = (*coordinates)[2 + k];
      if (!number_value(value, edges[k]))
        throw TypeError("coordinates of the " + at_index(index) + " must be numbers, not " + host_type_name(value));
      if (!std::isfinite(edges[k]))
        throw ValueError("coordinates of the " + at_index(index) + " must be finite numbers");
    }
    return {key_number(edges[0]), key_number(edges[1])};
  }

  // The element's page_number, or `absent` when it has none.
  double read_page(size_t index, double absent) const {
    const Json* page = elements_[index].metadata.page_number;
    if (!page) return absent;
    double value = 0;
    if (!number_value(*page, value))
      throw TypeError("page_number of the " + at_index(index) + " must be a number, not " + host_type_name(*page));
    return key_number(value);
  }

  // Counts, per distinct vertical position, the pages on which it occurs; a page is a run of
  // consecutive elements with one page number.
  void count_positions() {
    const size_t n = elements_.size();
    position_id_.resize(n);
    pages_.resize(n);
    std::unordered_map<PDFParser::Position, size_t, PositionHash> ids;
    ids.reserve(n);
    std::vector<std::int64_t> last_run;
    double current_page = 0;
    std::int64_t run = 0;
    for (size_t i = 0; i < n; ++i) {
      const PDFParser::Position position = read_position(i);
      const double page = read_page(i, -1);
      pages_[i] = page;
      if (page != current_page) {
        ++run;
        current_page = page;
      }
      const auto [it, added] = ids.try_emplace(position, positions_.size());
      if (added) {
        positions_.push_back(position);
        position_counts_.push_back(0);
        last_run.push_back(-1);
      }
      const size_t id = it->second;
      position_id_[i] = id;
      if (last_run[id] != run) {
        last_run[id] = run;
        ++position_counts_[id];
      }
    }
  }

  // The style of an element (absent family: "", absent size: 0), read once.
  size_t style_of(size_t index) {
    if (style_id_[index] != kNoStyle) return style_id_[index];
    const MetadataFields& metadata = elements_[index].metadata;
    Style style{"", 0};
    if (const Json* family = metadata.font_family) {
      if (!family->is_string())
        throw TypeError("font_family of the " + at_index(index) + " must be text, not " + host_type_name(*family) +
                        (family->is_null() ? " (font_family and font_size are null together or not at all)" : ""));
      style.family = family->get_ref<const std::string&>();
    }
    if (const Json* size = metadata.font_size) {
      if (!number_value(*size, style.size))
        throw TypeError("font_size of the " + at_index(index) + " must be a number, not " + host_type_name(*size) +
                        (size->is_null() ? " (font_family and font_size are null together or not at all)" : ""));
      style.size = key_number(style.size);
    }
    const auto [it, added] = style_ids_.try_emplace(std::move(style), styles_.size());
    if (added) {
      styles_.push_back(it->first);
      weights_.push_back(0);
    }
    style_id_[index] = it->second;
    return it->second;
  }

  // Weights the styles of the uncategorized elements by the length of their text. The styles
  // met here are the first ones registered, in order of first appearance.
  void count_style_weights() {
    style_id_.assign(elements_.size(), kNoStyle);
    for (size_t i = 0; i < elements_.size(); ++i) {
      base::poll_stop();
      if (!is_uncategorized(elements_[i])) continue;
      weights_[style_of(i)] += static_cast<std::int64_t>(code_point_count(elements_[i].text));
    }
    weighted_styles_ = styles_.size();
  }

  void define_headers_and_footers(const std::vector<std::int64_t>& adjusted) {
    const Json* last_page = elements_.back().metadata.page_number;
    double total_page = 1;
    if (last_page && !number_value(*last_page, total_page))
      throw TypeError("page_number of the last element must be a number, not " + host_type_name(*last_page));
    // One height for every page: that of the first element that carries one (a table of a
    // loader that measures no page may stand first).
    double page_height = 0;
    for (size_t i = 0; i < elements_.size(); ++i) {
      base::poll_stop();
      const Json* height = elements_[i].metadata.layout_height;
      if (!height || height->is_null()) continue;
      if (!number_value(*height, page_height))
        throw TypeError("layout_height of the " + at_index(i) + " must be a number, not " + host_type_name(*height));
      break;
    }
    const double min_frequency = std::max(2.0, std::ceil(total_page / 2.0));
    std::vector<size_t> labelled;
    for (size_t i = 0; i < elements_.size(); ++i) {
      base::poll_stop();
      ElementView& element = elements_[i];
      if (!is_uncategorized(element)) continue;
      const PDFParser::Position& position = positions_[position_id_[i]];
      if (static_cast<double>(adjusted[position_id_[i]]) < min_frequency) continue;
      if (position.bottom < HEADER_THRESHOLD_POSITION) element.structure = model::HEADER;
      else if (position.top > page_height - FOOTER_THRESHOLD_POSITION) element.structure = model::FOOTER;
      else continue;
      labelled.push_back(i);
    }
    // A line repeated in the margin of every page is a running header only beside a body: in a
    // document whose every line of text sits at one place (one short line a page, say), the rule
    // would take all its text for headers and footers and leave nothing to read, so there the
    // lines stay body text.
    if (!labelled.empty() && !has_body_text()) {
      for (const size_t i : labelled) elements_[i].structure = model::UNCATEGORIZED_TEXT;
    }
  }

  // Whether an element holds text of the document's body: not blank, and neither a header nor a
  // footer nor a footnote, nor an element that is no text (an image, a sound, a whole page).
  bool has_body_text() const {
    static constexpr std::string_view kNotBody[] = {model::HEADER, model::FOOTER, model::FOOTNOTE, model::IMAGE,
                                                    model::AUDIO,  model::VIDEO,  model::PAGE};
    for (const ElementView& element : elements_) {
      base::poll_stop();
      if (std::find(std::begin(kNotBody), std::end(kNotBody), element.structure) != std::end(kNotBody)) continue;
      if (!base::is_blank(element.text)) return true;
    }
    return false;
  }

  // The style of the most text; the one met first among equal weights.
  size_t choose_body_style() const {
    size_t best = 0;
    for (size_t id = 1; id < weighted_styles_; ++id)
      if (weights_[id] > weights_[best]) best = id;
    return best;
  }

  bool is_footnote_candidate(size_t index, double body_size) {
    const Style& style = styles_[style_of(index)];
    if (is_bold(style.family)) return false;
    if (!(style.size < body_size)) return false;
    const Json* height = elements_[index].metadata.layout_height;
    double page_height = 0;
    if (height && !number_value(*height, page_height))
      throw TypeError("layout_height of the " + at_index(index) + " must be a number, not " + host_type_name(*height));
    return positions_[position_id_[index]].top > page_height * FOOTNOTE_POSITION_RATIO;
  }

  // Small non-bold text in the lowest quarter of a page is a footnote unless uncategorized text
  // of the same page reaches lower than its upper edge. The pages' elements are gathered over
  // every run of the page, so a page split in two runs is judged as a whole.
  void define_footnotes(size_t body_style) { define_footnotes_below(styles_[body_style].size); }

  void define_footnotes_below(double body_size) {
    std::unordered_map<double, double> lowest_bottom_by_page;
    for (size_t i = 0; i < elements_.size(); ++i) {
      base::poll_stop();
      ElementView& element = elements_[i];
      if (!is_uncategorized(element)) continue;
      if (is_footnote_candidate(i, body_size)) {
        element.structure = model::FOOTNOTE;
        continue;
      }
      const double bottom = positions_[position_id_[i]].bottom;
      const auto [it, added] = lowest_bottom_by_page.try_emplace(pages_[i], bottom);
      if (!added) it->second = std::max(it->second, bottom);
    }
    for (size_t i = 0; i < elements_.size(); ++i) {
      base::poll_stop();
      ElementView& element = elements_[i];
      if (element.structure != model::FOOTNOTE) continue;
      const auto it = lowest_bottom_by_page.find(pages_[i]);
      if (it != lowest_bottom_by_page.end() && it->second > positions_[position_id_[i]].top)
        element.structure = model::UNCATEGORIZED_TEXT;
    }
  }

  // Title and heading levels go to the candidate styles in the order they first appear; the
  // body style is always paragraph and takes no level.
  void define_structures_by_style(size_t body_style) {
    label_by_style(body_style, styles_[body_style].size, true);
  }

  // Per style of the uncategorized elements, in order of first appearance: the first element
  // of the style and its category (labelling the elements too when `assign`). `body_style` may
  // be kNoStyle when the body style is none of theirs.
  std::vector<std::pair<size_t, std::string_view>> label_by_style(size_t body_style, double body_size, bool assign) {
    std::vector<std::pair<size_t, std::string_view>> firsts;
    std::vector<std::string_view> category;
    std::vector<bool> decided;
    size_t heading_index = 0;
    for (size_t i = 0; i < elements_.size(); ++i) {
      base::poll_stop();
      ElementView& element = elements_[i];
      if (!is_uncategorized(element)) continue;
      const size_t id = style_of(i);
      if (id >= category.size()) {
        category.resize(styles_.size());
        decided.resize(styles_.size(), false);
      }
      if (!decided[id]) {
        decided[id] = true;
        const Style& style = styles_[id];
        const bool candidate =
            id != body_style && (style.size > body_size || (is_bold(style.family) && style.size >= body_size - 2));
        if (candidate && heading_index < model::HEADING.size()) {
          category[id] = heading_index == 0 ? model::TITLE : model::HEADING[heading_index];
          ++heading_index;
        } else {
          category[id] = model::PARAGRAPH;
        }
        firsts.emplace_back(i, category[id]);
      }
      if (assign) element.structure = category[id];
    }
    return firsts;
  }

  static constexpr size_t kNoStyle = static_cast<size_t>(-1);

  std::vector<ElementView>& elements_;
  const Json& tolerance_;
  std::vector<PDFParser::Position> positions_;
  std::vector<std::int64_t> position_counts_;
  std::vector<size_t> position_id_;
  std::vector<double> pages_;
  std::unordered_map<Style, size_t, StyleHash> style_ids_;
  std::vector<Style> styles_;
  std::vector<std::int64_t> weights_;
  size_t weighted_styles_ = 0;  // styles [0, weighted_styles_) form the weight map
  std::vector<size_t> style_id_;
};

void label_by_role(std::vector<ElementView>& elements) {
  for (size_t i = 0; i < elements.size(); ++i) {
    const Json* role = elements[i].metadata.role;
    if (!role) continue;
    if (role->is_array() || role->is_object())
      throw TypeError("unhashable type: '" + host_type_name(*role) + "' as role of the " + at_index(i));
    if (!role->is_string()) continue;
    const std::string_view text = role->get_ref<const std::string&>();
    for (const RoleEntry& entry : ROLE_TO_STRUCTURE) {
      if (text == entry.role) {
        elements[i].structure = entry.structure;
        break;
      }
    }
  }
}

// A Fenwick tree of counts over positions ordered by their top edge.
class CountTree {
 public:
  explicit CountTree(size_t size) : tree_(size + 1, 0) {}
  void add(size_t index, std::int64_t value) {
    for (++index; index < tree_.size(); index += index & (~index + 1)) tree_[index] += value;
  }
  // Sum over [0, end).
  std::int64_t prefix(size_t end) const {
    std::int64_t sum = 0;
    for (; end > 0; end -= end & (~end + 1)) sum += tree_[end];
    return sum;
  }

 private:
  std::vector<std::int64_t> tree_;
};

}  // namespace

std::vector<std::int64_t> PDFParser::frequency_with_tolerance(const std::vector<Position>& positions,
                                                              const std::vector<std::int64_t>& counts,
                                                              const Json& tolerance) {
  std::vector<std::int64_t> result = counts;
  const size_t n = positions.size();
  if (n < 2) return result;
  double t = 0;
  if (!number_value(tolerance, t))
    throw TypeError("header_footer_tolerance must be a number, not " + host_type_name_of_option(tolerance));
  if (!(t > 0)) return result;  // zero, negative or NaN: no other position is near enough

  // Each position's sum over the box [bottom ± t] x [top ± t] (itself included), as the sum
  // over bottoms up to bottom + t less the sum over bottoms below bottom - t, each taken by a
  // sweep over the positions in bottom order with a tree over the top edges.
  std::vector<double> tops(n);
  for (size_t i = 0; i < n; ++i) tops[i] = positions[i].top;
  std::sort(tops.begin(), tops.end());
  tops.erase(std::unique(tops.begin(), tops.end()), tops.end());
  std::vector<size_t> top_rank(n), top_low(n), top_high(n);
  for (size_t i = 0; i < n; ++i) {
    top_rank[i] = static_cast<size_t>(std::lower_bound(tops.begin(), tops.end(), positions[i].top) - tops.begin());
    top_low[i] = static_cast<size_t>(std::lower_bound(tops.begin(), tops.end(), positions[i].top - t) - tops.begin());
    top_high[i] = static_cast<size_t>(std::upper_bound(tops.begin(), tops.end(), positions[i].top + t) - tops.begin());
  }
  std::vector<size_t> by_bottom(n);
  std::iota(by_bottom.begin(), by_bottom.end(), 0);
  std::sort(by_bottom.begin(), by_bottom.end(),
            [&](size_t a, size_t b) { return positions[a].bottom < positions[b].bottom; });

  std::vector<std::int64_t> within(n, 0);
  auto sweep = [&](auto limit, auto admits, std::int64_t sign) {
    std::vector<size_t> queries(n);
    std::iota(queries.begin(), queries.end(), 0);
    std::sort(queries.begin(), queries.end(), [&](size_t a, size_t b) { return limit(a) < limit(b); });
    CountTree tree(tops.size());
    size_t next = 0;
    for (size_t q : queries) {
      while (next < n && admits(positions[by_bottom[next]].bottom, limit(q))) {
        tree.add(top_rank[by_bottom[next]], counts[by_bottom[next]]);
        ++next;
      }
      within[q] += sign * (tree.prefix(top_high[q]) - tree.prefix(top_low[q]));
    }
  };
  sweep([&](size_t i) { return positions[i].bottom + t; }, [](double bottom, double limit) { return bottom <= limit; },
        1);
  sweep([&](size_t i) { return positions[i].bottom - t; }, [](double bottom, double limit) { return bottom < limit; },
        -1);
  // The box holds the position itself: its own count is already there.
  for (size_t i = 0; i < n; ++i) result[i] = within[i];
  return result;
}

namespace {

const Json& header_footer_tolerance(const Json& options) {
  static const Json kNoTolerance = 0;
  if (!options.is_object()) return kNoTolerance;
  const auto it = options.find("header_footer_tolerance");
  return it == options.end() ? kNoTolerance : *it;
}

}  // namespace

Json PDFParser::parse(const Json& loaded_elements, const Json& options) {
  if (common::any_step_replaced<PDFParser>(*this)) return parse_records(loaded_elements, options);
  // A copy the result is made out of, element by element: the caller's list and the result
  // then never stand beside a third whole list.
  return parse_owned(Json(loaded_elements), options);
}

Json PDFParser::parse_owned(Json&& loaded_elements, const Json& options) {
  if (common::any_step_replaced<PDFParser>(*this)) return parse_records(loaded_elements, options);
  std::vector<ElementView> elements = read_elements(loaded_elements);
  Parse(elements, header_footer_tolerance(options)).run();
  label_by_role(elements);
  return to_list_dict(std::move(loaded_elements), elements);
}

// A derived class replaces a step: the steps work on element records it can change.
Json PDFParser::parse_records(const Json& loaded_elements, const Json& options) const {
  std::vector<model::Element> records = model::Element::read_element_list(loaded_elements);
  const Json& tolerance = header_footer_tolerance(options);
  common::call_step<&PDFParser::define_structure_based_on_metadatas>(*this, records, tolerance);
  common::call_step<&PDFParser::define_structure_based_on_metadata_role>(*this, records);
  return model::Element::to_list_dict(std::move(records));
}

namespace {

ElementView view_of(const model::Element& record) {
  return ElementView{record.text, record.structure, MetadataFields(record.metadata.model_dump())};
}

// Views of element records, for the passes that read elements in place.
std::vector<ElementView> views_of(const std::vector<model::Element>& records) {
  std::vector<ElementView> views;
  views.reserve(records.size());
  for (const model::Element& record : records) views.push_back(view_of(record));
  return views;
}

// The views point into the records: a temporary list would leave them dangling.
std::vector<ElementView> views_of(const std::vector<model::Element>&& records) = delete;

void write_back(const std::vector<ElementView>& views, std::vector<model::Element>& records) {
  for (size_t i = 0; i < views.size(); ++i)
    if (views[i].structure != records[i].structure) records[i].structure = std::string(views[i].structure);
}

const Json& no_tolerance() {
  static const Json kNoTolerance = 0;
  return kNoTolerance;
}

// The font style an element is keyed by: its metadata's own values, "" and 0 where absent.
PDFParser::FontStyle font_style_key(const model::Element& element) {
  const Json* family = element.metadata.find("font_family");
  const Json* size = element.metadata.find("font_size");
  return {family ? *family : Json(""), size ? *size : Json(0)};
}

PDFParser::YCoordinate position_key(const model::Element& element) {
  const Json& coordinates = *element.metadata.find("coordinates");  // read and checked by the pass
  return {coordinates[2], coordinates[3]};
}

// The size of a font style, which the size rules compare against; refused, naming where the
// style came from, when it is no number.
double body_size_of(const PDFParser::FontStyle& paragraph_font_style, const char* source = "paragraph_font_style") {
  double size = 0;
  if (!number_value(paragraph_font_style.second, size))
    throw TypeError("the font size of " + std::string(source) + " must be a number, not " +
                    host_type_name(paragraph_font_style.second));
  return key_number(size);
}

// A position of a map of page counts as numbers; refused, naming the map's `source`, when it is
// not a pair of finite numbers.
PDFParser::Position position_of_key(const PDFParser::YCoordinate& key, const char* source) {
  double edges[2];
  const Json* members[2] = {&key.first, &key.second};
  for (size_t k = 0; k < 2; ++k) {
    if (!number_value(*members[k], edges[k]))
      throw TypeError(std::string(source) + " gave a vertical position that is not a pair of numbers: it holds " +
                      host_type_name(*members[k]));
    if (!std::isfinite(edges[k]))
      throw ValueError(std::string(source) + " gave a vertical position that is not a pair of finite numbers");
  }
  return {key_number(edges[0]), key_number(edges[1])};
}

// The body style: the style of the largest weight, the first of equal weights.
PDFParser::FontStyle body_style_of(const PDFParser::FontStyleFrequency& weights) {
  const auto* best = &weights.entries.front();
  for (const auto& entry : weights.entries)
    if (entry.second > best->second) best = &entry;
  return best->first;
}

// Whether two font styles are one: families equal as text, sizes as numbers.
bool same_style(const PDFParser::FontStyle& a, const PDFParser::FontStyle& b) {
  double size_a = 0, size_b = 0;
  const bool sizes_are_numbers = number_value(a.second, size_a) && number_value(b.second, size_b);
  return a.first == b.first && (sizes_are_numbers ? size_a == size_b : a.second == b.second);
}

std::string style_text(const PDFParser::FontStyle& style) {
  return "(" + style.first.dump() + ", " + style.second.dump() + ")";
}

// Whether a subclass replaces a step of the metadata pass: the pass then runs them one by one.
template <auto... Steps>
bool replaces_any(const PDFParser& parser) {
  return (common::step_replaced<Steps>(parser) || ...);
}

}  // namespace

void PDFParser::define_structure_based_on_metadatas(std::vector<model::Element>& elements,
                                                    const Json& header_footer_tolerance) const {
  if (replaces_any<&PDFParser::set_null_style_elements_as_paragraph, &PDFParser::get_font_style_frequency,
                   &PDFParser::define_font_style_structure_category, &PDFParser::get_y_coordinate_page_frequency,
                   &PDFParser::define_element_structure_for_header_footer, &PDFParser::get_frequency_with_tolerance,
                   &PDFParser::define_element_structure_for_footnote, &PDFParser::is_element_footnote_candidate,
                   &PDFParser::is_element_footnote>(*this))
    return metadata_pass_by_steps(elements, header_footer_tolerance);
  std::vector<ElementView> views = views_of(elements);
  Parse(views, header_footer_tolerance).run();
  write_back(views, elements);
}

void PDFParser::metadata_pass_by_steps(std::vector<model::Element>& elements,
                                       const Json& header_footer_tolerance) const {
  using common::call_step;
  const auto& readonly = elements;
  call_step<&PDFParser::set_null_style_elements_as_paragraph>(*this, elements);
  // The position counts come first: every element must carry its position, whatever the rest.
  const YCoordinateFrequency positions = call_step<&PDFParser::get_y_coordinate_page_frequency>(*this, readonly);
  for (const auto& entry : positions.entries) position_of_key(entry.first, "_get_y_coordinate_page_frequency");
  const FontStyleFrequency weights = call_step<&PDFParser::get_font_style_frequency>(*this, readonly);
  if (weights.entries.empty()) return;  // nothing is left to label by metadata
  call_step<&PDFParser::define_element_structure_for_header_footer>(*this, elements, positions,
                                                                     header_footer_tolerance);
  const FontStyle body = body_style_of(weights);
  body_size_of(body, "the body style _get_font_style_frequency gave");
  call_step<&PDFParser::define_element_structure_for_footnote>(*this, elements, body);
  const FontStyleCategories categories =
      call_step<&PDFParser::define_font_style_structure_category>(*this, readonly, body);
  for (model::Element& element : elements) {
    base::poll_stop();
    if (element.structure != model::UNCATEGORIZED_TEXT) continue;
    const FontStyle style = font_style_key(element);
    const auto found = std::find_if(categories.entries.begin(), categories.entries.end(),
                                    [&](const auto& entry) { return same_style(entry.first, style); });
    if (found == categories.entries.end())
      throw KeyError("_define_font_style_structure_category gave no structure for the font style " +
                     style_text(style));
    element.structure = found->second;
  }
}

void PDFParser::define_structure_based_on_metadata_role(std::vector<model::Element>& elements) const {
  std::vector<ElementView> views = views_of(elements);
  label_by_role(views);
  write_back(views, elements);
}

void PDFParser::set_null_style_elements_as_paragraph(std::vector<model::Element>& elements) const {
  std::vector<ElementView> views = views_of(elements);
  Parse::set_null_style_elements_as_paragraph(views);
  write_back(views, elements);
}

PDFParser::FontStyleFrequency PDFParser::get_font_style_frequency(
    const std::vector<model::Element>& loaded_elements) const {
  std::vector<ElementView> views = views_of(loaded_elements);
  FontStyleFrequency out;
  for (const Tally& tally : Parse(views, no_tolerance()).style_weights())
    out.entries.emplace_back(font_style_key(loaded_elements[tally.first_index]), tally.count);
  return out;
}

PDFParser::YCoordinateFrequency PDFParser::get_y_coordinate_page_frequency(
    const std::vector<model::Element>& elements) const {
  std::vector<ElementView> views = views_of(elements);
  YCoordinateFrequency out;
  for (const Tally& tally : Parse(views, no_tolerance()).position_counts())
    out.entries.emplace_back(position_key(elements[tally.first_index]), tally.count);
  return out;
}

PDFParser::YCoordinateFrequency PDFParser::get_frequency_with_tolerance(
    const YCoordinateFrequency& element_y_coordinate_frequency, const Json& header_footer_tolerance) const {
  std::vector<Position> positions;
  std::vector<std::int64_t> counts;
  positions.reserve(element_y_coordinate_frequency.entries.size());
  counts.reserve(element_y_coordinate_frequency.entries.size());
  for (const auto& [key, count] : element_y_coordinate_frequency.entries) {
    positions.push_back(position_of_key(key, "element_y_coordinate_frequency"));
    counts.push_back(count);
  }
  const std::vector<std::int64_t> merged = frequency_with_tolerance(positions, counts, header_footer_tolerance);
  YCoordinateFrequency out;
  out.entries.reserve(merged.size());
  for (size_t i = 0; i < merged.size(); ++i)
    out.entries.emplace_back(element_y_coordinate_frequency.entries[i].first, merged[i]);
  return out;
}

void PDFParser::define_element_structure_for_header_footer(std::vector<model::Element>& elements,
                                                           const YCoordinateFrequency& element_y_coordinate_frequency,
                                                           const Json& header_footer_tolerance) const {
  if (elements.empty()) return;
  const YCoordinateFrequency merged = common::call_step<&PDFParser::get_frequency_with_tolerance>(
      *this, element_y_coordinate_frequency, header_footer_tolerance);
  // The merged counts by position; a key that is no pair of numbers names no element's position.
  std::unordered_map<Position, std::int64_t, PositionHash> counts;
  std::unordered_map<Position, bool, PositionHash> given;
  const auto numbers = [](const YCoordinate& key) -> std::optional<Position> {
    double bottom = 0, top = 0;
    if (!number_value(key.first, bottom) || !number_value(key.second, top)) return std::nullopt;
    return Position{key_number(bottom), key_number(top)};
  };
  for (const auto& [key, count] : merged.entries)
    if (const auto position = numbers(key)) counts.try_emplace(*position, count);
  for (const auto& [key, count] : element_y_coordinate_frequency.entries)
    if (const auto position = numbers(key)) given.try_emplace(*position, true);
  std::vector<ElementView> views = views_of(elements);
  Parse(views, header_footer_tolerance).headers_and_footers_from([&](const Position& position) -> const std::int64_t* {
    const auto found = counts.find(position);
    if (found != counts.end()) return &found->second;
    if (given.count(position))
      throw KeyError("_get_frequency_with_tolerance gave no count for the position " + Parse::position_text(position));
    return nullptr;
  });
  write_back(views, elements);
}

void PDFParser::define_element_structure_for_footnote(std::vector<model::Element>& elements,
                                                      const FontStyle& paragraph_font_style) const {
  // The uncategorized elements of each page that are no candidates, gathered over every run of
  // the page: a page split in two runs is judged as a whole.
  std::unordered_map<double, std::vector<model::Element>> uncategorized_by_page;
  std::vector<double> pages(elements.size());
  {
    std::vector<ElementView> views = views_of(elements);
    const Parse reader(views, no_tolerance());
    for (size_t i = 0; i < elements.size(); ++i) pages[i] = reader.page(i);
  }
  for (size_t i = 0; i < elements.size(); ++i) {
    base::poll_stop();
    model::Element& element = elements[i];
    if (element.structure != model::UNCATEGORIZED_TEXT) continue;
    if (common::call_step<&PDFParser::is_element_footnote_candidate>(*this, element, paragraph_font_style))
      element.structure = model::FOOTNOTE;
    else
      uncategorized_by_page[pages[i]].push_back(element);
  }
  static const std::vector<model::Element> kNone;
  for (size_t i = 0; i < elements.size(); ++i) {
    base::poll_stop();
    model::Element& element = elements[i];
    if (element.structure != model::FOOTNOTE) continue;
    const auto found = uncategorized_by_page.find(pages[i]);
    const std::vector<model::Element>& page = found == uncategorized_by_page.end() ? kNone : found->second;
    if (!common::call_step<&PDFParser::is_element_footnote>(*this, std::as_const(element), page))
      element.structure = model::UNCATEGORIZED_TEXT;
  }
}

bool PDFParser::is_element_footnote_candidate(const model::Element& element,
                                              const FontStyle& paragraph_font_style) const {
  std::vector<ElementView> views{view_of(element)};
  return Parse(views, no_tolerance()).footnote_candidate(0, body_size_of(paragraph_font_style));
}

bool PDFParser::is_element_footnote(const model::Element& footnote_candidates,
                                    const std::vector<model::Element>& uncategorized_elements) const {
  std::vector<ElementView> candidate{view_of(footnote_candidates)};
  const double top = Parse(candidate, no_tolerance()).position(0).top;
  std::vector<ElementView> views = views_of(uncategorized_elements);
  const Parse page(views, no_tolerance());
  for (size_t i = 0; i < views.size(); ++i)
    if (page.position(i).bottom > top) return false;
  return true;
}

PDFParser::FontStyleCategories PDFParser::define_font_style_structure_category(
    const std::vector<model::Element>& elements, const FontStyle& paragraph_font_style) const {
  std::vector<ElementView> views = views_of(elements);
  FontStyleCategories out;
  for (const auto& [first, category] :
       Parse(views, no_tolerance()).style_categories(paragraph_font_style.first, body_size_of(paragraph_font_style)))
    out.entries.emplace_back(font_style_key(elements[first]), std::string(category));
  return out;
}

}  // namespace sorvane::parser::document
