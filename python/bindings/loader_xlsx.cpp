// sorvane.loader.xlsx: the XLSX workbook loader.

#include <pybind11/pybind11.h>

#include <string>
#include <utility>
#include <vector>

#include "common/bound_call.hpp"
#include "common/element_records.hpp"
#include "common/gil.hpp"
#include "common/loader_binding.hpp"
#include "common/modules.hpp"
#include "common/record_class.hpp"
#include "sorvane/loader/xlsx/openpyxl_loader.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

namespace {

// The sheet helpers take a caller's worksheet and cell objects (openpyxl's, or anything shaped
// like them) and read only the attributes named here; a missing one is a TypeError naming it.
py::object attribute(py::handle object, const char* name, const std::string& what) {
  if (!py::hasattr(object, name))
    throw py::type_error(what + " must have the attribute '" + name + "', which " + type_name_of(object) + " lacks");
  return object.attr(name);
}

void require_protocol(py::handle object, const char* method, const std::string& what, const char* use) {
  if (!py::hasattr(object, method))
    throw py::type_error(what + " must support " + use + ", which " + type_name_of(object) + " does not");
}

// A covered cell of a merged area has no value of its own: openpyxl gives it the class
// MergedCell, and a stand-in is recognised by the same class name anywhere in its bases.
bool covered_cell(py::handle cell) {
  for (py::handle base : py::type::handle_of(cell).attr("__mro__"))
    if (base.attr("__name__").cast<std::string>() == "MergedCell") return true;
  return false;
}

py::object parent_of_merged_cell(py::handle cell) {
  py::object sheet = attribute(cell, "parent", "a cell");
  py::object coordinate = attribute(cell, "coordinate", "a cell");
  py::object ranges = attribute(attribute(sheet, "merged_cells", "a cell's parent worksheet"), "ranges",
                                "a worksheet's merged_cells");
  require_protocol(ranges, "__iter__", "a worksheet's merged_cells.ranges", "iteration");
  for (py::handle area : ranges) {
    require_protocol(area, "__contains__", "a merged area", "the test 'coordinate in area'");
    const int inside = PySequence_Contains(area.ptr(), coordinate.ptr());
    if (inside < 0) throw py::error_already_set();
    if (inside) return attribute(attribute(area, "start_cell", "a merged area"), "coordinate", "a merged area's start_cell");
  }
  return py::none();
}

py::object cell_value(py::handle cell) {
  if (!covered_cell(cell)) return attribute(cell, "value", "a cell");
  py::object top_left = parent_of_merged_cell(cell);
  // A covered cell outside every merged area (an inconsistent sheet) reads as empty.
  if (top_left.is_none()) return top_left;
  py::object sheet = cell.attr("parent");
  require_protocol(sheet, "__getitem__", "a cell's parent worksheet", "indexing by a coordinate");
  return attribute(sheet[top_left], "value", "the cell at a merged area's start");
}

// A value's text as the loader writes it: None is empty, anything else its str().
std::string cell_text(py::handle value) {
  if (value.is_none()) return {};
  py::str text(value);
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (!utf8) {
    PyErr_Clear();
    throw py::value_error("a cell's text holds a lone surrogate, which cannot be stored: " + std::string(py::repr(text)));
  }
  return std::string(utf8, static_cast<size_t>(size));
}

model::Element table_element(py::handle sheet, py::handle element_metadata) {
  const model::ElementMetadata base = element_metadata_from_record(element_metadata);
  py::object title = attribute(sheet, "title", "a worksheet");
  if (!py::isinstance<py::str>(title)) throw py::type_error("a worksheet's title must be str, not " + type_name_of(title));
  py::object rows = attribute(sheet, "iter_rows", "a worksheet")();
  require_protocol(rows, "__iter__", "a worksheet's iter_rows()", "iteration");
  platform::ooxml::Grid grid;
  for (py::handle row : rows) {
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    require_protocol(row, "__iter__", "a row of iter_rows()", "iteration");
    std::vector<std::string> texts;
    for (py::handle cell : row) texts.push_back(cell_text(cell_value(cell)));
    grid.push_back(std::move(texts));
  }
  const std::string name = cell_text(title);
  GilRelease release;
  return loader::xlsx::OpenpyxlLoader::extract_table_element(std::move(grid), name, base);
}

}  // namespace

void bind_loader_xlsx(py::module_& root) {
  using loader::xlsx::OpenpyxlLoader;
  py::module_ m = native_module(root, "loader.xlsx.openpyxl_loader");
  py::class_<OpenpyxlLoader, loader::BaseLoader, PyLoader<OpenpyxlLoader>, std::shared_ptr<OpenpyxlLoader>> cls(
      m, "OpenpyxlLoader", py::dynamic_attr(), py::metaclass(native_base_metaclass()), "Loads an XLSX workbook as one table element per sheet.");
  declare_constructor(cls, {}, [] { return new PyLoader<OpenpyxlLoader>(); });
  def_load<OpenpyxlLoader>(cls, SourceRule::ExtensionChecked, LoadedElements::Ignored);
  declare_method(
      cls, "_extract_table_element", {parameter("sheet"), parameter("element_metadata")},
      [](py::handle /*self*/, py::handle sheet, py::handle element_metadata) {
        return element_record(table_element(sheet, element_metadata));
      },
      "The table element of one worksheet (anything with title and iter_rows() yielding rows of cells), its "
      "metadata the base fields of element_metadata with sheet_name and raw_table; no page_number.");
  declare_method(
      cls, "_get_cell_value", {parameter("cell")}, [](py::handle /*self*/, py::handle cell) { return cell_value(cell); },
      "The cell's value; a covered cell of a merged area (a MergedCell) gives the value of the area's top-left "
      "cell, or None when no area of its sheet holds it.");
  declare_method(
      cls, "_get_parent_of_merged_cell", {parameter("cell")},
      [](py::handle /*self*/, py::handle cell) { return parent_of_merged_cell(cell); },
      "The coordinate of the top-left cell of the first of the sheet's merged_cells.ranges holding the cell's "
      "coordinate, or None.");
  set_public_module(cls, "sorvane.loader.xlsx.openpyxl_loader");
}

}  // namespace sorvane::bindings
