#pragma once
// Converters of the values the Google Docs JSON loader's steps take and give: the list counters
// (a collections.Counter keyed by (list id, nesting level)), the row-span carry (a dict keyed by
// (row, column)), and the tuples a paragraph's run loop composes. A table grid is a list of rows,
// each a list of str; a step that fills it writes its cells into the caller's own rows.

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "common/bound_call.hpp"
#include "common/record_converters.hpp"
#include "common/step_adapter.hpp"
#include "sorvane/loader/google/google_docs_json_loader.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

template <>
inline constexpr bool converted_by_value<loader::google::ListCounters> = true;
template <>
inline constexpr bool converted_by_value<loader::google::ParagraphText> = true;
template <>
inline constexpr bool converted_by_value<loader::google::ProcessedElement> = true;
template <>
inline constexpr bool converted_by_value<loader::google::ResolvedObject> = true;

// The members of a tuple or list of exactly `N` items, each by its own converter.
template <class... Members>
bool load_members(py::handle value, std::optional<Members>&... members) {
  if (!PyTuple_Check(value.ptr()) && !PyList_Check(value.ptr())) return false;
  const py::sequence items = py::reinterpret_borrow<py::sequence>(value);
  if (py::len(items) != sizeof...(Members)) return false;
  size_t at = 0;
  return (Converter<Members>::load(py::object(items[at++]), members) && ...);
}

template <>
struct Converter<loader::google::ListCounters> {
  using Counts = std::map<std::pair<std::string, int64_t>, int64_t>;
  static std::string annotation() { return "collections.Counter[Tuple[str, int]]"; }
  static bool load(py::handle value, std::optional<loader::google::ListCounters>& out) {
    std::optional<Counts> counts;
    if (!Converter<Counts>::load(value, counts)) return false;
    out.emplace();
    static_cast<Counts&>(*out) = std::move(*counts);
    return true;
  }
};
template <>
struct HostValue<loader::google::ListCounters> {
  static py::object of(const loader::google::ListCounters& counters) {
    py::object out = py::module_::import("collections").attr("Counter")();
    for (const auto& [key, count] : counters) out[py::make_tuple(utf8_to_text(key.first), key.second)] = count;
    return out;
  }
};

template <>
struct HostValue<loader::google::RowSpanCarry> {
  static py::object of(const loader::google::RowSpanCarry& carry) {
    py::dict out;
    for (const auto& [key, text] : carry) out[py::make_tuple(key.first, key.second)] = utf8_to_text(text);
    return out;
  }
};

// (text, media dictionaries, link URLs).
template <>
struct Converter<loader::google::ParagraphText> {
  static std::string annotation() { return "Tuple[str, List[Any], List[str]]"; }
  static bool load(py::handle value, std::optional<loader::google::ParagraphText>& out) {
    std::optional<std::string> text;
    std::optional<std::vector<Json>> media;
    std::optional<std::vector<std::string>> links;
    if (!load_members(value, text, media, links)) return false;
    out.emplace(loader::google::ParagraphText{std::move(*text), std::move(*media), std::move(*links)});
    return true;
  }
};
template <>
struct HostValue<loader::google::ParagraphText> {
  static py::object of(const loader::google::ParagraphText& composed) {
    return py::make_tuple(host_value(composed.text), host_value(composed.media_objects), host_value(composed.links));
  }
};

// (text, media dictionary or None, link URL or None).
template <>
struct Converter<loader::google::ProcessedElement> {
  static std::string annotation() { return "Tuple[str, Optional[Any], Optional[str]]"; }
  static bool load(py::handle value, std::optional<loader::google::ProcessedElement>& out) {
    std::optional<std::string> text;
    std::optional<std::optional<Json>> media;
    std::optional<std::optional<std::string>> link;
    if (!load_members(value, text, media, link)) return false;
    out.emplace(loader::google::ProcessedElement{std::move(*text), std::move(*media), std::move(*link)});
    return true;
  }
};
template <>
struct HostValue<loader::google::ProcessedElement> {
  static py::object of(const loader::google::ProcessedElement& processed) {
    return py::make_tuple(host_value(processed.text), host_value(processed.media), host_value(processed.link));
  }
};

// (placeholder or None, media dictionary or None).
template <>
struct Converter<loader::google::ResolvedObject> {
  static std::string annotation() { return "Tuple[Optional[str], Optional[Any]]"; }
  static bool load(py::handle value, std::optional<loader::google::ResolvedObject>& out) {
    std::optional<std::optional<std::string>> placeholder;
    std::optional<std::optional<Json>> media;
    if (!load_members(value, placeholder, media)) return false;
    out.emplace(loader::google::ResolvedObject{std::move(*placeholder), std::move(*media)});
    return true;
  }
};
template <>
struct HostValue<loader::google::ResolvedObject> {
  static py::object of(const loader::google::ResolvedObject& resolved) {
    return py::make_tuple(host_value(resolved.placeholder), host_value(resolved.media));
  }
};

namespace steps {

// A filled grid goes back cell by cell into the caller's own rows, which stay the same lists,
// when it kept their shape; as a new list otherwise.
inline py::object written_back(InPlace<loader::google::TableGrid>& taken) {
  const loader::google::TableGrid& grid = taken.value;
  const auto fits = [&grid](py::handle rows) {
    if (!PyList_Check(rows.ptr()) || static_cast<size_t>(PyList_GET_SIZE(rows.ptr())) != grid.size()) return false;
    for (size_t r = 0; r < grid.size(); ++r) {
      PyObject* row = PyList_GET_ITEM(rows.ptr(), r);
      if (!PyList_Check(row) || static_cast<size_t>(PyList_GET_SIZE(row)) != grid[r].size()) return false;
    }
    return true;
  };
  if (!fits(taken.given)) return host_value(grid);
  for (size_t r = 0; r < grid.size(); ++r) {
    py::list row = py::reinterpret_borrow<py::list>(PyList_GET_ITEM(taken.given.ptr(), r));
    for (size_t c = 0; c < grid[r].size(); ++c) row[c] = utf8_to_text(grid[r][c]);
  }
  return taken.given;
}

}  // namespace steps

}  // namespace sorvane::bindings
