// sorvane.loader.google: the loader of documents in the Google Docs API's JSON form.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/bound_call.hpp"
#include "common/element_records.hpp"
#include "common/file_path.hpp"
#include "common/gil.hpp"
#include "common/json_conversion.hpp"
#include "common/loader_binding.hpp"
#include "common/modules.hpp"
#include "common/python_sequence.hpp"
#include "common/record_class.hpp"
#include "common/records.hpp"
#include "common/python_steps.hpp"
#include "sorvane/loader/google/google_docs_json_loader.hpp"
#include "sorvane/loader/loader_utils.hpp"

namespace sorvane::bindings {

namespace {

namespace google = loader::google;
using google::GoogleDocsJSONLoader;
using google::ListCounters;
using google::ParagraphText;
using google::ProcessedElement;
using google::ResolvedObject;
using google::RowSpanCarry;
using google::TableGrid;
using model::Element;
using model::ElementMetadata;

// --- the values of the steps at the Python boundary -------------------------------------------
//
// Document nodes are dicts and lists as json reads them; the base metadata is an ElementMetadata
// record; elements are Element records; `list_counters` is a collections.Counter keyed by
// (list id, nesting level); a table grid is a list of rows, each a list of str; `row_span_carry`
// is a dict keyed by (row, column). The counters, the grid and the carry are changed in place,
// as the steps change them.

std::string text_of(py::handle value, const std::string& what, const char* expected = "str") {
  if (!PyUnicode_Check(value.ptr()))
    throw py::type_error(what + " must be " + expected + ", not " + type_name_of(value));
  return text_to_utf8(value);
}

std::optional<std::string> optional_text_of(py::handle value, const std::string& what) {
  if (value.is_none()) return std::nullopt;
  return text_of(value, what, "str or None");
}

py::object optional_text(const std::optional<std::string>& text) {
  return text ? py::object(utf8_to_text(*text)) : py::object(py::none());
}

int64_t integer_of(py::handle value, const std::string& what) {
  if (PyBool_Check(value.ptr()) || !PyLong_Check(value.ptr()))
    throw py::type_error(what + " must be int, not " + type_name_of(value));
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow != 0) throw ValueError(what + " is out of range");
  return number;
}

size_t index_of(py::handle value, const std::string& what) {
  const int64_t number = integer_of(value, what);
  if (number < 0) throw ValueError(what + " must not be negative, not " + std::to_string(number));
  return static_cast<size_t>(number);
}

// The items of a tuple or list of exactly `size` items.
std::vector<py::handle> items_of(py::handle value, size_t size, const std::string& what) {
  if (!PyTuple_Check(value.ptr()) && !PyList_Check(value.ptr()))
    throw py::type_error(what + " must be a tuple, not " + type_name_of(value));
  py::sequence sequence = py::reinterpret_borrow<py::sequence>(value);
  // The items the tuple or list holds, whatever a subclass's __len__ says.
  const size_t held = held_item_count(value);
  if (held != size)
    throw ValueError(what + " must hold " + std::to_string(size) + " items, not " + std::to_string(held));
  std::vector<py::handle> out;
  for (size_t i = 0; i < size; ++i) out.push_back(sequence[i]);
  return out;
}

py::list list_of(py::handle value, const std::string& what) {
  if (!PyList_Check(value.ptr())) throw py::type_error(what + " must be a list, not " + type_name_of(value));
  return py::reinterpret_borrow<py::list>(value);
}

py::dict dict_of(py::handle value, const std::string& what) {
  if (!PyDict_Check(value.ptr())) throw py::type_error(what + " must be a dict, not " + type_name_of(value));
  return py::reinterpret_borrow<py::dict>(value);
}

ElementMetadata metadata_of(py::handle value, const std::string& what) {
  if (!PyDict_Check(value.ptr()) && !dump_record(value))
    throw py::type_error(what + " must be an ElementMetadata, not " + type_name_of(value));
  return element_metadata_from_record(value);
}

py::object counter_key(const std::pair<std::string, int64_t>& key) {
  return py::make_tuple(utf8_to_text(key.first), key.second);
}

py::object counters_record(const ListCounters& counters) {
  py::object out = py::module_::import("collections").attr("Counter")();
  for (const auto& [key, count] : counters) out[counter_key(key)] = count;
  return out;
}

ListCounters counters_of(py::handle value, const std::string& what) {
  ListCounters out;
  for (auto [key, count] : dict_of(value, what)) {
    const auto pair = items_of(key, 2, "a key of " + what);
    out[{text_of(pair[0], "a list id of " + what), integer_of(pair[1], "a nesting level of " + what)}] =
        integer_of(count, "a count of " + what);
  }
  return out;
}

py::list grid_record(const TableGrid& grid) {
  py::list out;
  for (const auto& row : grid) {
    py::list cells;
    for (const auto& cell : row) cells.append(utf8_to_text(cell));
    out.append(std::move(cells));
  }
  return out;
}

TableGrid grid_of(py::handle value, const std::string& what) {
  TableGrid out;
  for (py::handle row : list_of(value, what)) {
    std::vector<std::string>& cells = out.emplace_back();
    for (py::handle cell : list_of(row, "a row of " + what)) cells.push_back(text_of(cell, "a cell of " + what));
  }
  return out;
}

py::dict carry_record(const RowSpanCarry& carry) {
  py::dict out;
  for (const auto& [key, text] : carry) out[py::make_tuple(key.first, key.second)] = utf8_to_text(text);
  return out;
}

RowSpanCarry carry_of(py::handle value, const std::string& what) {
  RowSpanCarry out;
  for (auto [key, text] : dict_of(value, what)) {
    const auto pair = items_of(key, 2, "a key of " + what);
    out[{index_of(pair[0], "a row of " + what), index_of(pair[1], "a column of " + what)}] =
        text_of(text, "a text of " + what);
  }
  return out;
}

// The Python form of a step's argument or result.
py::object python_value(const Json& value) { return to_python(value); }
py::object python_value(const ElementMetadata& metadata) {
  return make_element_metadata(to_python(metadata.model_dump()));
}
py::object python_value(std::string_view text) { return utf8_to_text(text); }
py::object python_value(const std::string& text) { return utf8_to_text(text); }
py::object python_value(size_t number) { return py::int_(number); }
py::object python_value(const ListCounters& counters) { return counters_record(counters); }
py::object python_value(const TableGrid& grid) { return grid_record(grid); }
py::object python_value(const RowSpanCarry& carry) { return carry_record(carry); }
py::object python_value(const std::vector<Element>& elements) { return element_records(elements); }
py::object python_value(const std::optional<Element>& element) {
  return element ? element_record(*element) : py::object(py::none());
}
py::object python_value(const std::optional<std::string>& text) { return optional_text(text); }
py::object python_value(const std::optional<Json>& value) { return value ? to_python(*value) : py::object(py::none()); }
py::object python_value(const ParagraphText& composed) {
  py::list media;
  for (const auto& item : composed.media_objects) media.append(to_python(item));
  py::list links;
  for (const auto& link : composed.links) links.append(utf8_to_text(link));
  return py::make_tuple(utf8_to_text(composed.text), media, links);
}
py::object python_value(const ProcessedElement& processed) {
  return py::make_tuple(utf8_to_text(processed.text), python_value(processed.media), optional_text(processed.link));
}
py::object python_value(const ResolvedObject& resolved) {
  return py::make_tuple(optional_text(resolved.placeholder), python_value(resolved.media));
}
template <class Second>
py::object python_value(const std::pair<std::string, Second>& pair) {
  return py::make_tuple(utf8_to_text(pair.first), python_value(pair.second));
}

// The native form of a Python value, for a parameter or a result of type T; `what` names it.
template <class T>
struct Tag {};

Json native_value(py::handle value, const std::string&, Tag<Json>) { return to_json(value); }
ElementMetadata native_value(py::handle value, const std::string& what, Tag<ElementMetadata>) {
  return metadata_of(value, what);
}
std::string native_value(py::handle value, const std::string& what, Tag<std::string>) { return text_of(value, what); }
size_t native_value(py::handle value, const std::string& what, Tag<size_t>) { return index_of(value, what); }
TableGrid native_value(py::handle value, const std::string& what, Tag<TableGrid>) { return grid_of(value, what); }
std::vector<Element> native_value(py::handle value, const std::string& what, Tag<std::vector<Element>>) {
  if (!PyList_Check(value.ptr()) && !PyTuple_Check(value.ptr()))
    throw py::type_error(what + " must be a list of elements, not " + type_name_of(value));
  return elements_from_records(value);
}
std::optional<Element> native_value(py::handle value, const std::string&, Tag<std::optional<Element>>) {
  if (value.is_none()) return std::nullopt;
  return element_from_record(value);
}
std::optional<std::string> native_value(py::handle value, const std::string& what, Tag<std::optional<std::string>>) {
  return optional_text_of(value, what);
}
std::optional<Json> native_value(py::handle value, const std::string&, Tag<std::optional<Json>>) {
  if (value.is_none()) return std::nullopt;
  return to_json(value);
}
ParagraphText native_value(py::handle value, const std::string& what, Tag<ParagraphText>) {
  const auto items = items_of(value, 3, what);
  ParagraphText out;
  out.text = text_of(items[0], what + ": the text");
  for (py::handle media : list_of(items[1], what + ": the media objects")) out.media_objects.push_back(to_json(media));
  for (py::handle link : list_of(items[2], what + ": the links")) out.links.push_back(text_of(link, what + ": a link"));
  return out;
}
ProcessedElement native_value(py::handle value, const std::string& what, Tag<ProcessedElement>) {
  const auto items = items_of(value, 3, what);
  return {text_of(items[0], what + ": the text"), native_value(items[1], what, Tag<std::optional<Json>>()),
          optional_text_of(items[2], what + ": the link")};
}
ResolvedObject native_value(py::handle value, const std::string& what, Tag<ResolvedObject>) {
  const auto items = items_of(value, 2, what);
  return {optional_text_of(items[0], what + ": the placeholder"),
          native_value(items[1], what, Tag<std::optional<Json>>())};
}
template <class Second>
std::pair<std::string, Second> native_value(py::handle value, const std::string& what,
                                            Tag<std::pair<std::string, Second>>) {
  const auto items = items_of(value, 2, what);
  return {text_of(items[0], what + ": the text"), native_value(items[1], what + ": the link", Tag<Second>())};
}

// --- the results a replaced step gives ----------------------------------------------------------
//
// A result of the wrong shape is refused as every replaced step's is: naming the step, the type
// it returned and the type expected. What lies deeper (element records, JSON values) is read by
// native_value, which names what it cannot read.

bool is_text(py::handle value) { return PyUnicode_Check(value.ptr()); }
bool is_text_or_none(py::handle value) { return value.is_none() || is_text(value); }
bool is_sequence(py::handle value) { return PyTuple_Check(value.ptr()) || PyList_Check(value.ptr()); }

// The items of a tuple or list of `size` items, empty for any other value.
std::vector<py::handle> items_if(py::handle value, size_t size) {
  if (!is_sequence(value) || held_item_count(value) != size) return {};
  return items_of(value, size, "");
}

const char* expected_result(Tag<std::string>) { return "str"; }
const char* expected_result(Tag<std::optional<std::string>>) { return "str or None"; }
const char* expected_result(Tag<size_t>) { return "int"; }
const char* expected_result(Tag<TableGrid>) { return "list[list[str]]"; }
const char* expected_result(Tag<std::vector<Element>>) { return "list[Element]"; }
const char* expected_result(Tag<ParagraphText>) { return "tuple[str, list, list]"; }
const char* expected_result(Tag<ProcessedElement>) { return "tuple[str, object, str or None]"; }
const char* expected_result(Tag<ResolvedObject>) { return "tuple[str or None, object]"; }
const char* expected_result(Tag<std::pair<std::string, std::string>>) { return "tuple[str, str]"; }
const char* expected_result(Tag<std::pair<std::string, std::optional<std::string>>>) { return "tuple[str, str or None]"; }

bool fits(py::handle value, Tag<std::string>) { return is_text(value); }
bool fits(py::handle value, Tag<std::optional<std::string>>) { return is_text_or_none(value); }
bool fits(py::handle value, Tag<size_t>) { return PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr()); }
bool fits(py::handle value, Tag<TableGrid>) {
  if (!PyList_Check(value.ptr())) return false;
  for (py::handle row : value) {
    if (!PyList_Check(row.ptr())) return false;
    for (py::handle cell : row)
      if (!is_text(cell)) return false;
  }
  return true;
}
bool fits(py::handle value, Tag<std::vector<Element>>) { return is_sequence(value); }
bool fits(py::handle value, Tag<ParagraphText>) {
  const auto items = items_if(value, 3);
  return !items.empty() && is_text(items[0]) && PyList_Check(items[1].ptr()) && PyList_Check(items[2].ptr());
}
bool fits(py::handle value, Tag<ProcessedElement>) {
  const auto items = items_if(value, 3);
  return !items.empty() && is_text(items[0]) && is_text_or_none(items[2]);
}
bool fits(py::handle value, Tag<ResolvedObject>) {
  const auto items = items_if(value, 2);
  return !items.empty() && is_text_or_none(items[0]);
}
template <class Second>
bool fits(py::handle value, Tag<std::pair<std::string, Second>>) {
  const auto items = items_if(value, 2);
  return !items.empty() && is_text(items[0]) && fits(items[1], Tag<Second>());
}

// The type of `value` as a refusal names it: a tuple or list with the types of its items, two
// levels deep ("tuple[str, NoneType]", "list[list[str | float]]").
std::string returned_type(py::handle value, int depth = 2) {
  std::string name = type_name_of(value);
  if (depth == 0 || !is_sequence(value) || held_item_count(value) == 0) return name;
  std::vector<std::string> items;
  for (py::handle item : value) {
    std::string described = returned_type(item, depth - 1);
    // A list names each type of its items once; a tuple names every item.
    if (PyList_Check(value.ptr()) && std::find(items.begin(), items.end(), described) != items.end()) continue;
    items.push_back(std::move(described));
  }
  const char* separator = PyList_Check(value.ptr()) ? " | " : ", ";
  name += "[";
  for (size_t i = 0; i < items.size(); ++i) name += (i ? separator : "") + items[i];
  return name + "]";
}

// The native result of the replaced `step` from what it returned.
template <class Result>
Result step_result(py::handle value, const char* step) {
  if constexpr (requires { expected_result(Tag<Result>()); }) {
    if (!fits(value, Tag<Result>()))
      throw TypeError(std::string(step) + " returned " + returned_type(value) + ", expected " +
                      expected_result(Tag<Result>()));
    if constexpr (std::is_same_v<Result, size_t>) {
      const int negative = PyObject_RichCompareBool(value.ptr(), py::int_(0).ptr(), Py_LT);
      if (negative < 0) throw py::error_already_set();
      if (negative)
        throw ValueError(std::string(step) + " returned " + std::string(py::str(value)) +
                         ", expected an int of 0 or more");
    }
  }
  return native_value(value, std::string(step) + ": the result", Tag<Result>());
}

// After a Python step ran: what it changed in place of an argument the walk lends it comes back.
template <class T>
void take_back(py::handle, const T&, const char*) {}
void take_back(py::handle value, ListCounters& counters, const char*) {
  counters = counters_of(value, "list_counters");
}
void take_back(py::handle value, RowSpanCarry& carry, const char*) { carry = carry_of(value, "row_span_carry"); }
void take_back(py::handle value, TableGrid& grid, const char* step) {
  TableGrid filled = grid_of(value, "grid");
  // The grid keeps its shape: the walk indexes it by the table's rows and columns.
  bool same_shape = filled.size() == grid.size();
  for (size_t r = 0; same_shape && r < grid.size(); ++r) same_shape = filled[r].size() == grid[r].size();
  if (!same_shape) throw ValueError(std::string(step) + ": the grid must keep its rows and columns");
  grid = std::move(filled);
}

// Calls the replacing method with the Python forms of `args`, then takes back what it changed.
template <class... Args>
py::object call_python_step(const StepMethod& method, Args&... args) {
  const std::array<py::object, sizeof...(Args)> values{python_value(args)...};
  py::tuple call_args(sizeof...(Args));
  for (size_t i = 0; i < values.size(); ++i) call_args[i] = values[i];
  py::object result = method(*call_args);
  size_t i = 0;
  (take_back(values[i++], args, method.name()), ...);
  return result;
}

// --- steps a Python subclass replaces ---------------------------------------------------------

// A Python subclass's own steps are the ones the walk runs: the native walk calls each override
// with Python values and takes its result back (and the counters, grid and carry it changed).
class PyGoogleDocsJSONLoader : public PyLoader<GoogleDocsJSONLoader> {
 public:
  using Base = GoogleDocsJSONLoader;
  using Step = google::GoogleDocsJSONLoaderStep;
  using PyLoader<Base>::PyLoader;

  std::vector<Element> _extract_tab_elements(const Json& tab, const ElementMetadata& base_metadata,
                                             const Json& doc_extra) const override {
    return step(
        Step::kTabElements,
        [&] { return Base::_extract_tab_elements(tab, base_metadata, doc_extra); }, tab, base_metadata, doc_extra);
  }

  std::vector<Element> _extract_document_tab_elements(const Json& doc_or_tab, const ElementMetadata& base_metadata,
                                                      const Json& shared_extra) const override {
    return step(
        Step::kDocumentTabElements,
        [&] { return Base::_extract_document_tab_elements(doc_or_tab, base_metadata, shared_extra); }, doc_or_tab,
        base_metadata, shared_extra);
  }

  std::vector<Element> _extract_section_elements(const Json& section_content, const Json& inline_objects,
                                                 const Json& positioned_objects, const Json& footnotes,
                                                 const Json& lists, ListCounters& list_counters,
                                                 const ElementMetadata& element_metadata,
                                                 std::string_view section_structure,
                                                 const Json& shared_extra) const override {
    return step(
        Step::kSectionElements,
        [&] {
          return Base::_extract_section_elements(section_content, inline_objects, positioned_objects, footnotes, lists,
                                                 list_counters, element_metadata, section_structure, shared_extra);
        },
        section_content, inline_objects, positioned_objects, footnotes, lists, list_counters, element_metadata,
        section_structure, shared_extra);
  }

  std::vector<Element> _extract_paragraph_elements(const Json& paragraph, const Json& inline_objects,
                                                   const Json& positioned_objects, const Json& footnotes,
                                                   const Json& lists, ListCounters& list_counters,
                                                   const ElementMetadata& element_metadata,
                                                   std::string_view section_structure,
                                                   const Json& shared_extra) const override {
    return step(
        Step::kParagraphElements,
        [&] {
          return Base::_extract_paragraph_elements(paragraph, inline_objects, positioned_objects, footnotes, lists,
                                                   list_counters, element_metadata, section_structure, shared_extra);
        },
        paragraph, inline_objects, positioned_objects, footnotes, lists, list_counters, element_metadata,
        section_structure, shared_extra);
  }

  std::optional<Element> _extract_table_element(const Json& table_data, const Json& inline_objects,
                                                const Json& positioned_objects, const Json& footnotes,
                                                const Json& lists, ListCounters& list_counters,
                                                const ElementMetadata& element_metadata,
                                                const Json& shared_extra) const override {
    return step(
        Step::kTableElement,
        [&] {
          return Base::_extract_table_element(table_data, inline_objects, positioned_objects, footnotes, lists,
                                              list_counters, element_metadata, shared_extra);
        },
        table_data, inline_objects, positioned_objects, footnotes, lists, list_counters, element_metadata,
        shared_extra);
  }

  TableGrid _build_table_grid(const Json& table_data, const Json& inline_objects, const Json& positioned_objects,
                              const Json& footnotes, const Json& lists, ListCounters& list_counters) const override {
    return step(
        Step::kTableGrid,
        [&] {
          return Base::_build_table_grid(table_data, inline_objects, positioned_objects, footnotes, lists,
                                         list_counters);
        },
        table_data, inline_objects, positioned_objects, footnotes, lists, list_counters);
  }

  void _fill_row_into_grid(const Json& row, size_t row_idx, size_t n_rows, size_t n_cols, TableGrid& grid,
                           RowSpanCarry& row_span_carry, const Json& inline_objects, const Json& positioned_objects,
                           const Json& footnotes, const Json& lists, ListCounters& list_counters) const override {
    step(
        Step::kFillRow,
        [&] {
          Base::_fill_row_into_grid(row, row_idx, n_rows, n_cols, grid, row_span_carry, inline_objects,
                                    positioned_objects, footnotes, lists, list_counters);
        },
        row, row_idx, n_rows, n_cols, grid, row_span_carry, inline_objects, positioned_objects, footnotes, lists,
        list_counters);
  }

  std::string _extract_cell_text(const Json& cell_content, const Json& inline_objects, const Json& positioned_objects,
                                 const Json& footnotes, const Json& lists, ListCounters& list_counters) const override {
    return step(
        Step::kCellText,
        [&] {
          return Base::_extract_cell_text(cell_content, inline_objects, positioned_objects, footnotes, lists,
                                          list_counters);
        },
        cell_content, inline_objects, positioned_objects, footnotes, lists, list_counters);
  }

  ParagraphText _build_paragraph_text(const Json& elements, const Json& inline_objects,
                                      const Json& footnotes) const override {
    return step(
        Step::kParagraphText,
        [&] { return Base::_build_paragraph_text(elements, inline_objects, footnotes); }, elements, inline_objects,
        footnotes);
  }

  ProcessedElement _process_paragraph_element(const Json& element, const Json& inline_objects,
                                              const Json& footnotes) const override {
    return step(
        Step::kParagraphElement,
        [&] { return Base::_process_paragraph_element(element, inline_objects, footnotes); }, element,
        inline_objects, footnotes);
  }

  std::pair<std::string, std::optional<std::string>> _process_simple_element(const Json& element) const override {
    return step(
        Step::kSimpleElement, [&] { return Base::_process_simple_element(element); }, element);
  }

  std::string _format_person_element(const Json& person) const override {
    return step(
        Step::kPersonElement, [&] { return Base::_format_person_element(person); }, person);
  }

  std::pair<std::string, std::string> _format_rich_link_element(const Json& rich_link) const override {
    return step(
        Step::kRichLinkElement, [&] { return Base::_format_rich_link_element(rich_link); },
        rich_link);
  }

  std::pair<std::string, std::optional<std::string>> _format_text_run(const Json& text_run) const override {
    return step(
        Step::kTextRun, [&] { return Base::_format_text_run(text_run); }, text_run);
  }

  ResolvedObject _resolve_inline_object(const Json& element, const Json& inline_objects) const override {
    return step(
        Step::kInlineObject, [&] { return Base::_resolve_inline_object(element, inline_objects); },
        element, inline_objects);
  }

  ResolvedObject _resolve_positioned_image(const std::string& object_id,
                                           const Json& positioned_objects) const override {
    return step(
        Step::kPositionedImage,
        [&] { return Base::_resolve_positioned_image(object_id, positioned_objects); }, object_id,
        positioned_objects);
  }

  ResolvedObject _resolve_embedded_object(const Json& embedded_obj, const std::string& object_id) const override {
    return step(
        Step::kEmbeddedObject,
        [&] { return Base::_resolve_embedded_object(embedded_obj, object_id); }, embedded_obj, object_id);
  }

  std::string _build_image_element_text(const Json& media_dict) const override {
    return step(
        Step::kImageElementText, [&] { return Base::_build_image_element_text(media_dict); },
        media_dict);
  }

  std::optional<std::string> _download_image_as_base64(const std::string& url,
                                                       const std::string& object_id) const override {
    return step(
        Step::kDownloadImage,
        [&] { return Base::_download_image_as_base64(url, object_id); }, url, object_id);
  }

  std::string _resolve_footnote_text(const std::string& footnote_id, const std::string& footnote_number,
                                     const Json& footnotes) const override {
    return step(
        Step::kFootnoteText,
        [&] { return Base::_resolve_footnote_text(footnote_id, footnote_number, footnotes); }, footnote_id,
        footnote_number, footnotes);
  }

  std::string _apply_bullet_prefix(const std::string& text, const Json& bullet, const Json& lists,
                                   ListCounters& list_counters) const override {
    return step(
        Step::kBulletPrefix,
        [&] { return Base::_apply_bullet_prefix(text, bullet, lists, list_counters); }, text, bullet, lists,
        list_counters);
  }

  size_t _find_header_row_index(const Json& table_data) const override {
    return step(
        Step::kHeaderRowIndex, [&] { return Base::_find_header_row_index(table_data); },
        table_data);
  }

 private:
  // The subclass's own step when it has one, `native` (the loader's own) otherwise.
  template <class Native, class... Args>
  auto step(Step index, Native&& native, Args&... args) const -> decltype(native()) {
    using Result = decltype(native());
    return steps_.call(
        static_cast<const Base*>(this), index,
        [&](StepMethod& method) -> Result {
          py::object result = call_python_step(method, args...);
          if constexpr (!std::is_void_v<Result>)
            return step_result<Result>(result, method.name());
        },
        native);
  }

  mutable PythonSteps<Step> steps_;
};

// A parameter of a step called from Python: its native value while the step runs, and what the
// step changed in it written back into the caller's own object afterwards.
template <class T>
struct StepArgument {
  T value;
  StepArgument(py::handle given, const char* name) : value(native_value(given, name, Tag<T>())) {}
  void write_back(py::handle) const {}
};

template <>
struct StepArgument<ListCounters> {
  ListCounters value;
  StepArgument(py::handle given, const char* name) : value(counters_of(given, name)) {}
  void write_back(py::handle given) const {
    for (const auto& [key, count] : value) given[counter_key(key)] = count;
  }
};

template <>
struct StepArgument<TableGrid> {
  TableGrid value;
  StepArgument(py::handle given, const char* name) : value(grid_of(given, name)) {}
  void write_back(py::handle given) const {
    py::list rows = list_of(given, "grid");
    for (size_t r = 0; r < value.size() && r < rows.size(); ++r) {
      py::list cells = list_of(rows[r], "a row of grid");
      for (size_t c = 0; c < value[r].size() && c < cells.size(); ++c) cells[c] = utf8_to_text(value[r][c]);
    }
  }
};

template <>
struct StepArgument<RowSpanCarry> {
  RowSpanCarry value;
  StepArgument(py::handle given, const char* name) : value(carry_of(given, name)) {}
  void write_back(py::handle given) const {
    py::dict carry = dict_of(given, "row_span_carry");
    carry.clear();
    for (auto [key, text] : carry_record(value)) carry[key] = text;
  }
};

template <size_t>
using PythonArgument = py::object;

// Binds step `name`, which takes parameters `Params` named `names`, as a method running the
// loader's own implementation (`native`, without the GIL; the subclass's overrides of the steps
// it calls still run).
template <class... Params, class PyClass, class Native, size_t... I>
void def_step_with(PyClass& cls, const char* name, const std::array<const char*, sizeof...(Params)>& names,
                   Native native, const char* doc, std::index_sequence<I...>) {
  declare_method(
      cls, name, {parameter(names[I])...},
      [names, native](py::object self_object, PythonArgument<I>... given) -> py::object {
        const GoogleDocsJSONLoader& self = self_object.cast<const GoogleDocsJSONLoader&>();
        std::tuple<StepArgument<Params>...> arguments{StepArgument<Params>(given, names[I])...};
        const auto run = [&] { return native(self, std::get<I>(arguments).value...); };
        if constexpr (std::is_void_v<decltype(run())>) {
          {
            GilRelease release;
            run();
          }
          (std::get<I>(arguments).write_back(given), ...);
          return py::none();
        } else {
          auto result = [&] {
            GilRelease release;
            return run();
          }();
          (std::get<I>(arguments).write_back(given), ...);
          return python_value(result);
        }
      },
      doc);
}

template <class... Params, class PyClass, class Native>
void def_step(PyClass& cls, const char* name, const std::array<const char*, sizeof...(Params)>& names, Native native,
              const char* doc) {
  def_step_with<Params...>(cls, name, names, native, doc, std::index_sequence_for<Params...>());
}

// The steps as methods of the class.
template <class PyClass>
void def_steps(PyClass& cls) {
  using Loader = GoogleDocsJSONLoader;
  using L = const Loader&;
  using S = std::string;
  using Metadata = ElementMetadata;
  using Step = google::GoogleDocsJSONLoaderStep;
  const auto named = [](Step step) { return PythonSteps<Step>::name(step); };
  def_step<Json, Metadata, Json>(
      cls, named(Step::kTabElements), {"tab", "base_metadata", "doc_extra"},
      [](L self, auto&... a) { return self.Loader::_extract_tab_elements(a...); },
      "The elements of a tab and of all its child tabs, depth first.");
  def_step<Json, Metadata, Json>(
      cls, named(Step::kDocumentTabElements), {"doc_or_tab", "base_metadata", "shared_extra"},
      [](L self, auto&... a) { return self.Loader::_extract_document_tab_elements(a...); },
      "The header, body and footer elements of a document tab (or of a document without tabs).");
  def_step<Json, Json, Json, Json, Json, ListCounters, Metadata, S, Json>(
      cls, named(Step::kSectionElements),
      {"section_content", "inline_objects", "positioned_objects", "footnotes", "lists", "list_counters",
       "element_metadata", "section_structure", "shared_extra"},
      [](L self, auto&... a) { return self.Loader::_extract_section_elements(a...); },
      "The elements of a section's structural elements, in document order.");
  def_step<Json, Json, Json, Json, Json, ListCounters, Metadata, S, Json>(
      cls, named(Step::kParagraphElements),
      {"paragraph", "inline_objects", "positioned_objects", "footnotes", "lists", "list_counters", "element_metadata",
       "section_structure", "shared_extra"},
      [](L self, auto&... a) { return self.Loader::_extract_paragraph_elements(a...); },
      "No text element or one, followed by one image element per downloaded image.");
  def_step<Json, Json, Json, Json, Json, ListCounters, Metadata, Json>(
      cls, named(Step::kTableElement),
      {"table_data", "inline_objects", "positioned_objects", "footnotes", "lists", "list_counters", "element_metadata",
       "shared_extra"},
      [](L self, auto&... a) { return self.Loader::_extract_table_element(a...); },
      "The table as one TABLE element, or None when it holds no text.");
  def_step<Json, Json, Json, Json, Json, ListCounters>(
      cls, named(Step::kTableGrid),
      {"table_data", "inline_objects", "positioned_objects", "footnotes", "lists", "list_counters"},
      [](L self, auto&... a) { return self.Loader::_build_table_grid(a...); },
      "The table's grid, merged regions repeating their anchor's text.");
  def_step<Json, size_t, size_t, size_t, TableGrid, RowSpanCarry, Json, Json, Json, Json, ListCounters>(
      cls, named(Step::kFillRow),
      {"row", "row_idx", "n_rows", "n_cols", "grid", "row_span_carry", "inline_objects", "positioned_objects",
       "footnotes", "lists", "list_counters"},
      [](L self, auto&... a) { self.Loader::_fill_row_into_grid(a...); },
      "Writes a row's cells into the grid (in place) and records in `row_span_carry` the cells its row spans "
      "cover below it.");
  def_step<Json, Json, Json, Json, Json, ListCounters>(
      cls, named(Step::kCellText),
      {"cell_content", "inline_objects", "positioned_objects", "footnotes", "lists", "list_counters"},
      [](L self, auto&... a) { return self.Loader::_extract_cell_text(a...); },
      "The text of a cell: its paragraphs and nested tables, by lines.");
  def_step<Json, Json, Json>(
      cls, named(Step::kParagraphText), {"elements", "inline_objects", "footnotes"},
      [](L self, auto&... a) { return self.Loader::_build_paragraph_text(a...); },
      "(text, media dictionaries, link URLs) of a paragraph's elements.");
  def_step<Json, Json, Json>(
      cls, named(Step::kParagraphElement), {"element", "inline_objects", "footnotes"},
      [](L self, auto&... a) { return self.Loader::_process_paragraph_element(a...); },
      "(text, media dictionary or None, link URL or None) of one paragraph element.");
  def_step<Json>(
      cls, named(Step::kSimpleElement), {"element"},
      [](L self, auto&... a) { return self.Loader::_process_simple_element(a...); },
      "(text, link URL or None) of a person, rich link, equation or horizontal rule.");
  def_step<Json>(
      cls, named(Step::kPersonElement), {"person"},
      [](L self, auto&... a) { return self.Loader::_format_person_element(a...); },
      "The person's name and e-mail address.");
  def_step<Json>(
      cls, named(Step::kRichLinkElement), {"rich_link"},
      [](L self, auto&... a) { return self.Loader::_format_rich_link_element(a...); },
      "(markdown link, URI) of a rich link.");
  def_step<Json>(
      cls, named(Step::kTextRun), {"text_run"}, [](L self, auto&... a) { return self.Loader::_format_text_run(a...); },
      "(text, URL or None) of a text run; a linked run as a markdown link.");
  def_step<Json, Json>(
      cls, named(Step::kInlineObject), {"element", "inline_objects"},
      [](L self, auto&... a) { return self.Loader::_resolve_inline_object(a...); },
      "(placeholder or None, media dictionary or None) of an inline object.");
  def_step<S, Json>(
      cls, named(Step::kPositionedImage), {"object_id", "positioned_objects"},
      [](L self, auto&... a) { return self.Loader::_resolve_positioned_image(a...); },
      "(placeholder or None, media dictionary or None) of a positioned object.");
  def_step<Json, S>(
      cls, named(Step::kEmbeddedObject), {"embedded_obj", "object_id"},
      [](L self, auto&... a) { return self.Loader::_resolve_embedded_object(a...); },
      "A linked chart as a markdown link, an image as its placeholder and media dictionary.");
  def_step<Json>(
      cls, named(Step::kImageElementText), {"media_dict"},
      [](L self, auto&... a) { return self.Loader::_build_image_element_text(a...); },
      "The image element's text: its placeholder, title and description.");
  def_step<S, S>(
      cls, named(Step::kDownloadImage), {"url", "object_id"},
      [](L self, auto&... a) { return self.Loader::_download_image_as_base64(a...); },
      "The Base64 text of the image at `url`, or None after a warning when the request fails.");
  def_step<S, S, Json>(
      cls, named(Step::kFootnoteText), {"footnote_id", "footnote_number", "footnotes"},
      [](L self, auto&... a) { return self.Loader::_resolve_footnote_text(a...); },
      "The footnote's text as it stands inline: \"[^N: text]\", or \"\" when it is empty.");
  def_step<S, Json, Json, ListCounters>(
      cls, named(Step::kBulletPrefix), {"text", "bullet", "lists", "list_counters"},
      [](L self, auto&... a) { return self.Loader::_apply_bullet_prefix(a...); },
      "The text with its list prefix; an ordered level advances its count in `list_counters`.");
  def_step<Json>(
      cls, named(Step::kHeaderRowIndex), {"table_data"},
      [](L self, auto&... a) { return self.Loader::_find_header_row_index(a...); },
      "The index of the first row flagged as a header row, else 0.");
}

void bind_google_docs_json_loader(py::module_& root) {
  py::module_ m = native_module(root, "loader.google.google_docs_json_loader");
  m.attr("_REQUEST_TIMEOUT_SECONDS") = google::REQUEST_TIMEOUT_SECONDS;
  m.attr("_DEFAULT_NAMED_STYLE") = std::string(google::DEFAULT_NAMED_STYLE);
  m.attr("_SECTION_VARIANT_DEFAULT") = std::string(google::SECTION_VARIANT_DEFAULT);
  m.attr("_SECTION_VARIANT_FIRST_PAGE") = std::string(google::SECTION_VARIANT_FIRST_PAGE);
  m.attr("_SECTION_VARIANT_EVEN_PAGE") = std::string(google::SECTION_VARIANT_EVEN_PAGE);
  m.attr("_PLACEHOLDER_EQUATION") = std::string(google::PLACEHOLDER_EQUATION);
  m.attr("_SHEETS_CHART_BASE_URL") = std::string(google::SHEETS_CHART_BASE_URL);
  py::list glyph_types;
  for (const auto glyph_type : google::UNORDERED_GLYPH_TYPES) glyph_types.append(std::string(glyph_type));
  m.attr("_UNORDERED_GLYPH_TYPES") = py::frozenset(glyph_types);

  py::class_<GoogleDocsJSONLoader, loader::BaseLoader, PyGoogleDocsJSONLoader, std::shared_ptr<GoogleDocsJSONLoader>>
      cls(m, "GoogleDocsJSONLoader", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
          "Loads a document saved in the Google Docs API's JSON form into elements in reading order.");
  declare_constructor(cls, {}, [] { return new PyGoogleDocsJSONLoader(); });
  // The earlier elements are handed back as the very objects the caller passed, not copies
  // made through a conversion, so they come back first and unchanged.
  declare_method(
      cls, "load", {extra_positional("args"), extra_keywords("kwargs")},
      [](GoogleDocsJSONLoader& self, py::args args, py::kwargs kwargs) -> py::object {
        HeldObjects held;
        if (args.size() > 2) throw py::type_error("load() takes at most 2 positional arguments");
        py::object source;
        if (args.size() >= 1) source = args[0];
        else if (kwargs.contains("source")) source = kwargs["source"];
        else throw KeyError("source");
        const std::string source_text = path_from_python(source, "source");
        py::object loaded = py::none();
        if (args.size() == 2) loaded = args[1];
        else if (kwargs.contains("loaded_elements")) loaded = kwargs["loaded_elements"];
        py::dict options;
        for (auto [key, value] : kwargs)
          if (!py::str(key).equal(py::str("source")) && !py::str(key).equal(py::str("loaded_elements")))
            options[key] = value;
        loader::validate_file_extension(source_text, {"json"}, std::string(google::LOADER_NAME));
        if (!loaded.is_none() && !py::isinstance<py::list>(loaded))
          throw py::type_error("loaded_elements must be a list of element dictionaries, not " +
                               py::str(py::type::handle_of(loaded).attr("__name__")).cast<std::string>());
        const Json options_json = options_to_json(py::kwargs(options));
        Json own;
        {
          GilRelease release;
          own = self.GoogleDocsJSONLoader::load(source_text, Json(), options_json);
        }
        py::list out;
        if (!loaded.is_none())
          for (py::handle element : loaded) out.append(element);
        for (auto& element : own) out.append(to_python(element));
        return out;
      },
      Shown{kLoadSignature},
      "Loads the document at `source`; the elements of `loaded_elements` come first, unchanged.\n"
      "\n"
      "Options:\n"
      "    original_source = the source path\n"
      "        the `source` metadata of every element, when given and not empty\n");
  def_steps(cls);
  declare_replaceable_steps<google::GoogleDocsJSONLoaderStep>(cls);
  set_public_module(cls, "sorvane.loader.google.google_docs_json_loader");
}

}  // namespace

void bind_loader_google(py::module_& root) { bind_google_docs_json_loader(root); }

}  // namespace sorvane::bindings
