/*
 * Merges newly loaded elements into earlier ones by coordinates, and holds the rounding, box and
 * word helpers this rests on. Both public merges go through merge_with, which reads the options,
 * builds the `takes` rule and runs the shared template over CoreAccess. They differ only in that
 * rule: one takes any text lying inside a new element, the other first runs a pass that matches
 * words. Elements are shared handles, so what the default combiner writes shows in the caller's
 * elements too, and the list of new elements is updated in place.
 */
#include "sorvane/loader/pdf/pdf_loader_utils.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "base/json_values.hpp"
#include "base/python_text.hpp"
#include "sorvane/loader/pdf/coordinate_merge.hpp"

namespace sorvane::loader::pdf {

// Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int64_t round_half_even(double value) {
  if (std::isnan(value)) throw ValueError("cannot convert float NaN to integer");
  // std::nearbyint rounds in the current mode, which is to nearest with ties to even.
  const double rounded = std::nearbyint(value);
  // The upper bound is exclusive because 2^63 is one more than the largest int64_t, while -2^63
  // itself fits. Casting a value outside this range would be undefined, so infinities and finite
  // values too large both throw here.
  if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0))
    throw std::overflow_error("cannot convert float infinity to integer");
  return static_cast<int64_t>(rounded);
}

// Unlike round_half_even, this keeps whole numbers beyond 64 bits: 1e20 goes on as the digits
// 100000000000000000000.
Json rounded_integer(double value) {
  if (!std::isfinite(value)) throw ValueError("cannot convert float " + base::real_literal(value) + " to integer");
  const double rounded = std::nearbyint(value);
  if (rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0) return static_cast<int64_t>(rounded);
  // A real this large is a whole number, and printf writes its exact digits (at most 309).
  char digits[320];
  // A sign, 309 digits and the terminator need 311 characters, which fit the buffer.
  std::snprintf(digits, sizeof digits, "%.0f", rounded);
  return big_integer(digits);
}

// The input has its top edge at index 1 and its bottom at 3; the result is ordered left, right,
// bottom, top. So (10.5, 20, 110, 45.5) becomes [10, 110, 46, 20].
std::array<int64_t, 4> bbox_to_coordinates(const Box& bbox) {
  return {round_half_even(bbox[0]), round_half_even(bbox[2]), round_half_even(bbox[3]), round_half_even(bbox[1])};
}

// The share is of the object's own area, so swapping the arguments changes the result. Vertical
// edges are distances from the page top, which makes bottom the larger one. An object [0, 10, 10,
// 0] against a box [5, 20, 20, 0] overlaps in 5 by 10, hence 50 / 100 = 0.5.
double calculate_object_intersection_over_box_area(const Box& o, const Box& b) {
  const double object_width = o[1] - o[0];
  const double object_height = o[2] - o[3];
  const double left = std::max(o[0], b[0]);
  const double right = std::min(o[1], b[1]);
  const double bottom = std::min(o[2], b[2]);
  const double top = std::max(o[3], b[3]);

  // A line's share: the part of its length inside the box, when its position on the other
  // axis lies within the box's span.
  auto line_intersection = [&](double length, bool is_within_bounds) {
    if (!is_within_bounds) return 0.0;
    const double overlap = length == object_height ? std::max(0.0, bottom - top) : std::max(0.0, right - left);
    return overlap / length;
  };

  // A point has neither length nor area to divide by, so it counts fully or not at all, edges
  // included. Handling it first also keeps the line cases below from dividing by zero.
  if (object_width == 0 && object_height == 0)
    return (b[0] <= o[0] && o[0] <= b[1] && b[3] <= o[3] && o[3] <= b[2]) ? 1.0 : 0.0;
  if (object_width == 0) return line_intersection(object_height, b[0] <= o[0] && o[0] <= b[1]);
  if (object_height == 0) return line_intersection(object_width, b[3] <= o[3] && o[3] <= b[2]);
  // Both factors are clamped before multiplying; for boxes apart on both axes, two negative
  // extents would otherwise give a positive area.
  const double intersection_area = std::max(0.0, right - left) * std::max(0.0, bottom - top);
  return intersection_area / (object_width * object_height);
}

// The comparison includes equality: a threshold of 1 accepts an object wholly inside, and a
// threshold of 0 accepts even a share of 0, that is, boxes that do not meet.
bool is_object_inside_box(const Box& object_coordinates, const Box& box_coordinates, double threshold) {
  return calculate_object_intersection_over_box_area(object_coordinates, box_coordinates) >= threshold;
}

// --- Merge ------------------------------------------------------------------------------------

namespace {

using coordinate_merge::MeasuredBox;

// In UTF-8, continuation bytes have the form 10xxxxxx; skipping them counts a two-byte letter
// once.
size_t code_point_count(const std::string& text) {
  size_t count = 0;
  for (unsigned char byte : text)
    if ((byte & 0xC0) != 0x80) ++count;
  return count;
}

// Gives Python's type names for error messages; signed and unsigned integers both reach the
// default.
std::string json_type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "NoneType";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::string: return "str";
    case Json::value_t::object: return "dict";
    case Json::value_t::array: return "list";
    case Json::value_t::number_float: return "float";
    case Json::value_t::binary: return "bytes";
    default: return "int";
  }
}

// The core's elements, read through their metadata records.
struct CoreAccess {
  using Handle = ElementHandle;
  using Value = Json;

  // Only an absent key gives nullopt. A stored null comes back as a value and forms a page group
  // of its own instead of raising missing_page.
  std::optional<Json> page(const Handle& element) const {
    const Json* value = element->metadata.find("page_number");
    if (!value) return std::nullopt;
    return *value;
  }
  // Never throws for bad coordinates itself: it records the status and message, and
  // MeasuredBox::checked raises them once the box is compared. Fewer than four entries keep the
  // initial status Short; entries after the fourth are ignored.
  MeasuredBox box(const Handle& element) const {
    MeasuredBox out;
    const Json* value = element->metadata.find("coordinates");
    if (!value) return out;  // an empty list
    if (!value->is_array()) {
      out.status = MeasuredBox::Status::NotNumeric;
      out.error = "'" + json_type_name(*value) + "' object is not subscriptable";
      return out;
    }
    if (value->size() < 4) return out;
    for (size_t i = 0; i < 4; ++i) {
      const Json& item = (*value)[i];
      // Integers beyond 64 bits count too: a box far outside the page still measures.
      const std::optional<double> number = real_number(item);
      if (!number) {
        out.status = MeasuredBox::Status::NotNumeric;
        out.error = "unsupported operand type(s) for -: '" + json_type_name(item) + "'";
        return out;
      }
      out.box[i] = *number;
    }
    out.status = MeasuredBox::Status::Ok;
    return out;
  }
  bool is_text(const Handle& element) const { return element->structure == model::UNCATEGORIZED_TEXT; }
  size_t text_length(const Handle& element) const { return code_point_count(element->text); }
  std::optional<Value> value(const Handle& element, const std::string& key) const {
    const Json* value = element->metadata.find(key);
    if (!value || value->is_null()) return std::nullopt;
    return *value;
  }
  // JSON numbers compare by value, so font sizes 12 and 12.0 pool their weights under the form met
  // first.
  bool same(const Value& a, const Value& b) const { return a == b; }
  std::vector<Value> links(const Handle& element) const {
    const Json* value = element->metadata.find("links");
    if (!value || value->is_null()) return {};
    if (!value->is_array()) throw TypeError("'" + json_type_name(*value) + "' object is not iterable as links (a list)");
    return value->get<std::vector<Json>>();
  }
  void set(const Handle& element, const std::string& key, const Value& value) const { element->metadata.set(key, value); }
  void set_links(const Handle& element, std::vector<Value> links) const {
    element->metadata.set("links", Json(std::move(links)));
  }
  [[noreturn]] void missing_page() const {
    throw AttributeError("'ElementMetadata' object has no attribute 'page_number'");
  }
};

// One resolver serves the whole process. While it is null, only a NativeElementCombiner host can
// supply a combiner.
ElementCombinerResolver combiner_resolver = nullptr;

}  // namespace

void set_element_combiner_resolver(ElementCombinerResolver resolver) { combiner_resolver = resolver; }

// A null result means the default combiner. The JSON value only shows that the option was given;
// the callable itself comes from the host object of the options.
ElementCombiner combiner_option(const model::CallOptions& call_options) {
  const Json& options = call_options.json();
  if (!options.is_object()) return nullptr;
  const auto found = options.find("merge_element_with_duplicates");
  if (found == options.end() || found->is_null()) return nullptr;
  // The cast gives null for a null host as well as for a host of another type, so both go on to
  // the resolver.
  if (const auto* native = dynamic_cast<const NativeElementCombiner*>(call_options.host())) return native->combiner;
  if (combiner_resolver && call_options.host())
    if (ElementCombiner combiner = combiner_resolver(call_options)) return combiner;
  // An option that nothing could turn into a combiner is an error, so the default never silently
  // replaces a requested one.
  throw TypeError("'" + json_type_name(*found) + "' object is not callable (option 'merge_element_with_duplicates')");
}

// The default of 1 asks for the whole object to lie inside. Booleans count as numbers, as in
// Python: true is 1 and false is 0.
double threshold_option(const Json& options) {
  if (!options.is_object()) return 1;
  const auto found = options.find("is_object_inside_box_threshold");
  if (found == options.end() || found->is_null()) return 1;
  if (!found->is_number() && !found->is_boolean())
    throw TypeError("'>=' not supported between instances of 'float' and '" + json_type_name(*found) +
                    "' (option 'is_object_inside_box_threshold')");
  return found->is_boolean() ? (found->get<bool>() ? 1.0 : 0.0) : found->get<double>();
}

namespace {

// The merge with the call's options; `narrow(access, threshold)` gives the merge's `takes` once
// the options are read.
template <class Narrow>
ElementHandles merge_with(ElementHandles& loaded_elements, const ElementHandles& existing_loaded_elements,
                          const model::CallOptions& options, Narrow&& narrow) {
  // Options are read before any element is touched, so a bad one throws with the elements
  // unchanged.
  const double threshold = threshold_option(options.json());
  const ElementCombiner combiner = combiner_option(options);
  CoreAccess access;
  // Built before the merge starts, because the merge replaces entries of the new elements and the
  // rule must judge them as they came.
  auto takes = narrow(access, threshold);
  return coordinate_merge::merge(
      access, loaded_elements, existing_loaded_elements, threshold,
      [&](size_t, const ElementHandle& element, const ElementHandles& duplicates) {
        if (!combiner) return coordinate_merge::combine_with_duplicates(access, element, duplicates);
        ElementHandle combined = combiner(element, duplicates);
        // The merge reads the page and box of each combined element straight away, so a null
        // handle must not get through.
        if (!combined) throw TypeError("the combiner returned no element");
        return combined;
      },
      takes);
}

using WordCounts = std::unordered_map<std::string, size_t>;

void count_words(const std::string& text, WordCounts& counts) {
  for (std::string& word : text_words(text)) ++counts[std::move(word)];
}

// The words a new element holds: those of its grid's cells, else of its text (a table's text
// adds the labels of its rows and columns).
WordCounts held_words(const model::Element& element) {
  WordCounts counts;
  // An array here settles the matter, even if it yields no words; the text is used only when the
  // grid is absent or not an array. Cells that are not strings add nothing.
  const Json* grid = element.metadata.find("raw_table");
  if (grid && grid->is_array()) {
    for (const Json& row : *grid)
      if (row.is_array())
        for (const Json& cell : row)
          if (cell.is_string()) count_words(cell.get_ref<const std::string&>(), counts);
    return counts;
  }
  count_words(element.text, counts);
  return counts;
}

// Takes the words of `text` out of `held` when all of them are there; otherwise leaves `held`.
bool take_words(const std::string& text, WordCounts& held) {
  WordCounts wanted;
  count_words(text, wanted);
  // Checking all words before subtracting keeps a failed attempt from using up part of them. With
  // held {a: 2, b: 1}, the text "a b" leaves {a: 1, b: 0}, and a further "b" is refused. A text
  // without words asks for nothing and is taken.
  for (const auto& [word, count] : wanted) {
    const auto found = held.find(word);
    if (found == held.end() || found->second < count) return false;
  }
  for (const auto& [word, count] : wanted) held[word] -= count;
  return true;
}

}  // namespace

std::vector<std::string> text_words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up count as word characters, so UTF-8 letters of several bytes stay whole.
    // ASCII punctuation splits: "3.5%" gives "3" and "5". Case is kept.
    if (byte >= 0x80 || std::isalnum(byte)) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string has unspecified content, so it is cleared before the next word starts.
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

ElementHandles merge_loaded_elements_by_coordinates(ElementHandles& loaded_elements,
                                                    const ElementHandles& existing_loaded_elements,
                                                    const model::CallOptions& options) {
  return merge_with(loaded_elements, existing_loaded_elements, options,
                    [](CoreAccess&, double) { return coordinate_merge::TakeAll{}; });
}

ElementHandles merge_keeping_unheld_words(ElementHandles& loaded_elements, const ElementHandles& existing_loaded_elements,
                                          const model::CallOptions& options) {
  // Decided once, before anything is combined: each new element, in order, takes the earlier
  // text elements inside it, in their order, while its words hold theirs (each word once).
  return merge_with(loaded_elements, existing_loaded_elements, options, [&](CoreAccess& access, double threshold) {
    std::vector<WordCounts> held;
    held.reserve(loaded_elements.size());
    // Counts are indexed like the new elements, one stock for each, so two new elements may both
    // take the same earlier text.
    for (const ElementHandle& element : loaded_elements) held.push_back(held_words(*element));
    // Shared ownership, because the rule returned below outlives this lambda.
    auto taken = std::make_shared<std::set<std::pair<size_t, size_t>>>();
    // Run only for its calls to the lambda, which come in a fixed order; returning false keeps the
    // discarded lists empty.
    coordinate_merge::elements_inside(access, loaded_elements, existing_loaded_elements, threshold, [&](size_t n, size_t i) {
      if (take_words(existing_loaded_elements[i]->text, held[n])) taken->emplace(n, i);
      return false;
    });
    // The merge asks about a pair when it collects duplicates and again when it places elements.
    // Calling take_words there would subtract the words twice, so the rule looks up the recorded
    // answer.
    return [taken](size_t n, size_t i) { return taken->count({n, i}) > 0; };
  });
}

std::vector<ElementHandles> _get_elements_inside_loaded_elements(const ElementHandles& loaded_elements,
                                                                 const ElementHandles& existing_loaded_elements,
                                                                 double is_object_inside_box_threshold) {
  CoreAccess access;
  return coordinate_merge::elements_inside(access, loaded_elements, existing_loaded_elements,
                                       is_object_inside_box_threshold);
}

// Groups come in the order their pages are first met, not sorted: pages 3, 1, 3 give a group for 3
// with two elements, then one for 1.
std::vector<std::pair<Json, ElementHandles>> _grouped_elements_by_page(const ElementHandles& elements) {
  CoreAccess access;
  std::vector<std::pair<Json, ElementHandles>> out;
  std::map<Json, size_t, coordinate_merge::PageLess> index;
  for (const ElementHandle& element : elements) {
    std::optional<Json> page = access.page(element);
    if (!page) access.missing_page();
    // The position is taken before the group is appended, so it is the index the new group will
    // get.
    auto [it, added] = index.emplace(*page, out.size());
    if (added) out.emplace_back(*page, ElementHandles{});
    out[it->second].second.push_back(element);
  }
  return out;
}

// Changes new_element itself and returns the same handle.
ElementHandle _merge_element_with_duplicates(const ElementHandle& new_element, const ElementHandles& duplicate_elements) {
  CoreAccess access;
  return coordinate_merge::combine_with_duplicates(access, new_element, duplicate_elements);
}

// Moves the elements out, so the source vector is left with moved-from entries.
ElementHandles to_handles(std::vector<model::Element>&& elements) {
  ElementHandles out;
  out.reserve(elements.size());
  for (auto& element : elements) out.push_back(std::make_shared<model::Element>(std::move(element)));
  return out;
}

Json handles_to_list_dict(const ElementHandles& elements) {
  // Starting from an array makes an empty list come out as [] and not null.
  Json out = Json::array();
  for (const ElementHandle& element : elements) out.push_back(element->to_dict());
  return out;
}

}  // namespace sorvane::loader::pdf
