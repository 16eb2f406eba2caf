#pragma once
// What the document parsers' steps need beyond the shared step adapter: a sheet table that the
// XLSX trimming step changes in place, and the PPTX parser's placeholder table, which is a class
// attribute a subclass or an instance may replace.

#include <pybind11/pybind11.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "common/gil.hpp"
#include "common/json_conversion.hpp"
#include "common/parser_binding.hpp"
#include "common/record_converters.hpp"
#include "common/step_adapter.hpp"
#include "sorvane/parser/document/pptx_parser.hpp"
#include "sorvane/parser/document/xlsx_parser.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// A sheet table is a list (or tuple) of rows; the rows are read as the core reads them.
template <>
inline constexpr bool converted_by_value<parser::document::XLSXParser::RawTable> = true;
template <>
struct Converter<parser::document::XLSXParser::RawTable> {
  static std::string annotation() { return "List[List[Any]]"; }
  static bool load(py::handle value, std::optional<parser::document::XLSXParser::RawTable>& out) {
    if (!PyList_Check(value.ptr()) && !PyTuple_Check(value.ptr())) return false;
    return load_record(value, out, [](py::handle v) { return parser::document::XLSXParser::RawTable{to_json(v), {}}; });
  }
};
template <>
struct HostValue<parser::document::XLSXParser::RawTable> {
  static py::object of(const parser::document::XLSXParser::RawTable& table) { return to_python(table.rows); }
};

namespace steps {

// The caller's own table, cut as our step cut it: its list and its rows are the ones that
// shrink, and the same list comes back.
inline py::object written_back(InPlace<parser::document::XLSXParser::RawTable>& taken) {
  if (!PyList_Check(taken.given.ptr())) return host_value(taken.value);
  const auto& cut = taken.value.cut;
  const auto slice = [](size_t from, std::optional<size_t> to) {
    return py::slice(py::int_(from), to ? py::object(py::int_(*to)) : py::none(), py::none());
  };
  py::object table = taken.given;
  table.attr("__delitem__")(slice(cut.end_row, std::nullopt));
  table.attr("__delitem__")(slice(0, cut.first_row));
  for (py::handle row : table) {
    const size_t size = py::len(row);
    row.attr("__delitem__")(slice(0, std::min(cut.leading, size)));
    const size_t left = py::len(row);
    row.attr("__delitem__")(slice(left - std::min(cut.trailing, left), std::nullopt));
  }
  return table;
}

}  // namespace steps

// The PPTX parser reads its placeholder table from the instance's `placeholder_to_structure`, once
// per parse.
class PyPPTXParser : public PyParser<parser::document::PPTXParser> {
 public:
  using Parser = parser::document::PPTXParser;
  using PyParser<Parser>::PyParser;

  PlaceholderTable placeholder_to_structure() const override {
    GilAcquire gil;
    return call_python([&] {
      py::object table = py::cast(static_cast<const Parser*>(this)).attr("placeholder_to_structure");
      PlaceholderTable out;
      for (py::handle row : table.attr("items")()) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(row);
        if (!PyUnicode_Check(pair[0].ptr())) continue;  // no upper-cased name can equal it
        if (!PyUnicode_Check(pair[1].ptr()))
          throw TypeError("placeholder_to_structure must map names to structure names, not to " +
                          type_name_of(pair[1]));
        out.emplace_back(text_to_utf8(pair[0]), text_to_utf8(pair[1]));
      }
      return out;
    });
  }
};

}  // namespace sorvane::bindings
