// sorvane.loader.pptx: the PowerPoint presentation loader.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <vector>

#include "common/bound_call.hpp"
#include "common/bound_property.hpp"
#include "common/logger_property.hpp"
#include "common/loader_binding.hpp"
#include "common/modules.hpp"
#include "common/step_adapter.hpp"
#include "common/record_converters.hpp"
#include "common/python_truth.hpp"
#include "sorvane/loader/pptx/python_pptx_loader.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

namespace {

using platform::ooxml::PptxChart;
using platform::ooxml::PptxShape;
using platform::ooxml::PptxTable;

// The presentation views the loader's steps are handed, read-only: what the steps of ours read.
void bind_presentation_records(py::module_& m) {
  // The table is shown through its size and single cells, not as a whole grid, so Python code
  // walks it with range(rows) and range(columns) and calls cell for each position.
  py::class_<PptxTable> table(m, "Table", "A table of a slide, with merged cells as the presentation gives them.");
  declare_readonly_property(table, "rows", [](const PptxTable& t) { return t.row_count; }, "The number of rows.");
  declare_readonly_property(table, "columns", [](const PptxTable& t) { return t.column_count; }, "The number of grid columns.");
  declare_method(table, "cell", {parameter("row"), parameter("column")}, [](py::object self, size_t row, size_t column) {
    const PptxTable& t = self.cast<const PptxTable&>();
    // Positions count from zero: a table of 2 rows and 3 columns takes rows 0 to 1 and columns 0
    // to 2, and row 2 raises IndexError. They are unsigned, so there is no counting back from the
    // end with -1. The check has to come before the indexing below.
    if (row >= t.row_count || column >= t.column_count) throw py::index_error("cell position outside the table");
    const auto& cell = t.cells[row][column];
    // A new dictionary is built for each call, so changing it in Python leaves the table
    // untouched.
    return py::dict(py::arg("text") = utf8_to_text(cell.text), py::arg("is_merge_origin") = cell.is_merge_origin,
                    py::arg("is_spanned") = cell.is_spanned, py::arg("span_height") = cell.span_height,
                    py::arg("span_width") = cell.span_width);
  }, "The cell at a grid position: its text, whether it starts or lies in a merge, and its spans.");
  py::class_<PptxChart> chart(m, "Chart", "A chart of a slide: title, type and the first plot's data.");
  declare_readonly_property(chart, "has_title", [](const PptxChart& c) { return c.has_title; });
  declare_readonly_property(chart, "title", [](const PptxChart& c) { return c.title; });
  declare_readonly_property(chart, "chart_type", [](const PptxChart& c) { return c.chart_type; });
  // The lambda returns by value, so Python receives a copy and edits to it do not reach the chart.
  declare_readonly_property(chart, "categories", [](const PptxChart& c) { return c.categories; });
  py::class_<PptxShape> shape(m, "Shape", "A shape of a slide.");
  declare_readonly_property(shape, "has_text_frame", [](const PptxShape& s) { return s.has_text_frame; });
  // Put together from the text frame on each read instead of being stored with the shape.
  declare_readonly_property(shape, "text", [](const PptxShape& s) { return s.text_frame.text(); });
  declare_readonly_property(shape, "is_placeholder", [](const PptxShape& s) { return s.is_placeholder; });
  declare_readonly_property(shape, "is_picture", [](const PptxShape& s) { return s.is_picture; });
  declare_readonly_property(shape, "has_table", [](const PptxShape& s) { return s.has_table; });
  // Returned by value, so each read copies what the shape holds. A step that visits many cells
  // does better to keep the result in a variable than to read `table` in its loop.
  declare_readonly_property(shape, "table", [](const PptxShape& s) { return s.table; });
  declare_readonly_property(shape, "has_chart", [](const PptxShape& s) { return s.has_chart; });
  declare_readonly_property(shape, "chart", [](const PptxShape& s) { return s.chart; });
}

}  // namespace

void bind_loader_pptx(py::module_& root) {
  using loader::pptx::PythonPPTXLoader;
  py::module_ m = native_module(root, "loader.pptx.python_pptx_loader");
  // Done before the loader class is made, so the views already have their Python classes when the
  // loader's steps are bound below.
  bind_presentation_records(m);
  // An attribute of the module, not of the class. It is a Python copy of the constant, so
  // rebinding it does not change the title that the C++ code uses.
  m.attr("UNTITLED_CHART") = std::string(loader::pptx::UNTITLED_CHART);
  py::class_<PythonPPTXLoader, loader::BaseLoader, PyLoader<PythonPPTXLoader>, std::shared_ptr<PythonPPTXLoader>> cls(
      m, "PythonPPTXLoader", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
      "Loads a PPTX file slide by slide: text frames, pictures, tables and charts.");
  // Read for its truth, as the host reads a flag ("yes", 1 and [0] all ask for hidden slides).
  declare_constructor(cls,
                      {parameter("include_hidden_slides", false).means("whether hidden slides are loaded like the others")}, [](py::object include_hidden_slides) {
    // The flag is settled once, at construction: a list that is emptied later does not change the
    // loader. Testing an object's truth can run its own Python code, so an exception raised there
    // ends the constructor.
    return new PyLoader<PythonPPTXLoader>(truth_of(include_hidden_slides));
  });
  // Shows the settled bool, not the object that was passed in: a loader made with "yes" reads back
  // True. There is no setter.
  declare_readonly_property(cls, "include_hidden_slides",
                            [](const PythonPPTXLoader& self) { return self.include_hidden_slides(); });
  bind_steps<PythonPPTXLoader>(cls);
  def_load<PythonPPTXLoader>(cls, SourceRule::ExtensionChecked, LoadedElements::Ignored,
                         "Loads the presentation at `source` into elements; `loaded_elements` is ignored.\n"
                         "\n"
                         "Options:\n"
                         "    original_source = the source path\n"
                         "        the `source` metadata of every element, when given and not empty\n");
  add_class_logger_property(cls);
  set_public_module(cls, "sorvane.loader.pptx.python_pptx_loader");
}

}  // namespace sorvane::bindings
