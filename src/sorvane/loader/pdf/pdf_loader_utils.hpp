#pragma once
// Where an element sits on its page, in the coordinates every PDF loader writes, and the
// containment measure with which new elements (tables) claim earlier ones.
//
// Coordinates are [left, right, bottom, top] in page units: x from the page's left edge,
// y measured downward from the page's top edge, so a proper box has right >= left and
// bottom >= top.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sorvane/model/call_options.hpp"
#include "sorvane/model/element.hpp"
#include "base/json.hpp"

namespace sorvane::loader::pdf {

using Box = std::array<double, 4>;

// To the nearest integer, exact halves to the even one (0.5 -> 0, 1.5 -> 2, 2.5 -> 2), as the
// host rounds. ValueError for NaN; std::overflow_error (OverflowError) beyond 64 bits.
int64_t round_half_even(double value);

// The same rounding for any finite real: the exact integer, beyond 64 bits as a big integer
// (base/json_values.hpp), as the host's round() gives it. ValueError for NaN and infinities.
Json rounded_integer(double value);

// A top-down library box (x0, top, x1, bottom) as coordinates [x0, x1, bottom, top], each
// rounded half to even.
std::array<int64_t, 4> bbox_to_coordinates(const Box& bbox);

// The share of the object that lies inside the box: the intersection over the object's own
// area. A point counts 1 inside the box (edges included) and 0 outside; a line (zero width or
// zero height) counts the part of its length clipped by the box when its position on the
// other axis lies within the box's span, else 0.
double calculate_object_intersection_over_box_area(const Box& object_coordinates, const Box& box_coordinates);

// Whether that share reaches `threshold`.
bool is_object_inside_box(const Box& object_coordinates, const Box& box_coordinates, double threshold = 1);

// --- Merging new elements (tables) into earlier ones by coordinates --------------------------

// Elements are shared handles: a combiner changes the element it is given, and the caller's
// list and the result hold the very elements (no copies).
using ElementHandle = std::shared_ptr<model::Element>;
using ElementHandles = std::vector<ElementHandle>;
// Combines a new element with its duplicates; its result replaces the new element.
using ElementCombiner = std::function<ElementHandle(const ElementHandle&, const ElementHandles&)>;

// JSON options cannot hold a function: the option `merge_element_with_duplicates` then only
// marks that one was given, and the function travels with the call's options as a host value.
// Native code gives its own as `NativeElementCombiner`; a host's caller gives a function of its
// own, which the bindings resolve from the host's values through `set_element_combiner_resolver`.
class NativeElementCombiner : public model::HostOptions {
 public:
  explicit NativeElementCombiner(ElementCombiner combiner) : combiner(std::move(combiner)) {}
  ElementCombiner combiner;
};
// A resolver is asked when options with a host's values name a combiner.
using ElementCombinerResolver = ElementCombiner (*)(const model::CallOptions& options);
void set_element_combiner_resolver(ElementCombinerResolver resolver);

// The combiner the options ask for: none (the default combiner) when the option is absent or
// null; TypeError when it is given but names no function.
ElementCombiner combiner_option(const model::CallOptions& options);
// The option `is_object_inside_box_threshold` (absent or null: 1); TypeError when no number.
double threshold_option(const Json& options);

// Puts each new element in place of the earlier uncategorized elements of its page that lie
// inside it (the first new element holding them, once) and drops those; the new elements are
// first combined with their duplicates (option `merge_element_with_duplicates`, default
// `_merge_element_with_duplicates`), replacing the entries of `loaded_elements` in place.
// Earlier elements that no new element holds keep their order. A new element holding no
// earlier text element goes on its page before the first kept element whose top lies lower
// (else after the page's elements); one whose text another new element took stays out.
// An earlier element without `page_number` raises AttributeError before anything changes; a
// compared element with fewer than four coordinates IndexError; non-list `links` TypeError.
ElementHandles merge_loaded_elements_by_coordinates(ElementHandles& loaded_elements,
                                                    const ElementHandles& existing_loaded_elements,
                                                    const model::CallOptions& options = Json::object());
// The same merge, except that a new element takes an earlier text element only while its words
// hold all the words of that element, each word of the new element taken once: the text that a
// table covers without holding it stays in place (and adds nothing to the table's metadata).
// A new element's words are those of its `raw_table` cells when it has them, else of its text.
// So no word of the earlier text elements is lost.
ElementHandles merge_keeping_unheld_words(ElementHandles& loaded_elements, const ElementHandles& existing_loaded_elements,
                                          const model::CallOptions& options = Json::object());
// The words of a text as the merge above compares them: runs of letters and digits (every
// character beyond ASCII counts as a letter), so that spacing and punctuation, which a text
// loader and a table reader may set apart differently, do not count.
std::vector<std::string> text_words(const std::string& text);
// One list per new element: the earlier uncategorized elements of its page lying inside it.
std::vector<ElementHandles> _get_elements_inside_loaded_elements(const ElementHandles& loaded_elements,
                                                                 const ElementHandles& existing_loaded_elements,
                                                                 double is_object_inside_box_threshold);
// The elements by `page_number` (AttributeError when missing), pages in the order first met.
std::vector<std::pair<Json, ElementHandles>> _grouped_elements_by_page(const ElementHandles& elements);
// The default combiner: font_size, font_family and font_color of the duplicates weighted by
// text length (ties: the value met first) and all their links; changes `new_element` in place.
ElementHandle _merge_element_with_duplicates(const ElementHandle& new_element, const ElementHandles& duplicate_elements);

// Handles from dictionaries and back.
ElementHandles to_handles(std::vector<model::Element>&& elements);
Json handles_to_list_dict(const ElementHandles& elements);

}  // namespace sorvane::loader::pdf
