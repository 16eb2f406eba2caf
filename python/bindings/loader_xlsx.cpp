// sorvane.loader.xlsx: the XLSX workbook loader.

#include <pybind11/pybind11.h>

#include <string>
#include <utility>
#include <vector>

#include "common/bound_call.hpp"
#include "common/bound_property.hpp"
#include "common/element_records.hpp"
#include "common/gil.hpp"
#include "common/held_objects.hpp"
#include "common/loader_binding.hpp"
#include "common/modules.hpp"
#include "common/record_class.hpp"
#include "common/step_adapter.hpp"
#include "sorvane/loader/xlsx/openpyxl_loader.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

using loader::xlsx::OpenpyxlLoader;
using loader::xlsx::SheetCell;
using loader::xlsx::Worksheet;

namespace {

// A covered cell of a merged area, as Python sees it: of the class MergedCell (not a Cell), as a
// spreadsheet reader shows it.
struct CoveredCell {
  // The same cell data as an ordinary cell. The wrapper exists because pybind11 ties one C++ type
  // to one Python class, and covered cells need a second one.
  SheetCell cell;
};

// The rows of a sheet, made one at a time as Python asks for them.
struct SheetRows {
  // A handle that shares the sheet, so the iterator keeps working after Python has dropped the
  // Worksheet it came from.
  Worksheet sheet;
  // Number of the row to hand out next, counted from 1. A value above the row count means the
  // iterator is used up.
  std::uint32_t next = 1;
};

// The merged areas of a sheet (`merged_cells`), and one of them with its sheet.
struct MergedCells {
  Worksheet sheet;
};
// Carries the sheet along with the area because the coordinates and the start cell are looked up
// through the sheet.
struct MergedCellRange {
  Worksheet sheet;
  loader::xlsx::MergedArea area;
  // Joins the coordinates of the two corner cells: an area from B2 to C4 gives "B2:C4".
  std::string coord() const {
    return sheet.cell(area.first).coordinate() + ":" + sheet.cell(area.last).coordinate();
  }
};

// Chooses the Python class of a cell. Cells on their way to Python should pass through here, as a
// plain py::cast would show a covered cell as an ordinary Cell.
py::object cell_record(const SheetCell& cell) {
  return cell.covered() ? py::cast(CoveredCell{cell}) : py::cast(cell);
}

}  // namespace

// The specialisations from here on stand outside the unnamed namespace because C++ demands a
// namespace that encloses the primary template. They must also come before the first use that
// would instantiate the general version.
template <>
inline constexpr bool converted_by_value<SheetCell> = true;
template <>
struct Converter<SheetCell> {
  static std::string annotation() { return "Cell"; }
  // Accepts both Python cell classes and unwraps a covered cell, so C++ steps see one type. `out`
  // must come in empty: for any other object it is left alone, and a value already in it would be
  // reported as a success.
  static bool load(py::handle value, std::optional<SheetCell>& out) {
    if (py::isinstance<SheetCell>(value)) out.emplace(value.cast<const SheetCell&>());
    else if (py::isinstance<CoveredCell>(value)) out.emplace(value.cast<const CoveredCell&>().cell);
    return out.has_value();
  }
};
// A sheet converts as its handle, which shares the sheet.
template <>
inline constexpr bool converted_by_value<Worksheet> = true;
template <>
struct Converter<Worksheet> {
  static std::string annotation() { return "Worksheet"; }
  static bool load(py::handle value, std::optional<Worksheet>& out) {
    if (py::isinstance<Worksheet>(value)) out.emplace(value.cast<const Worksheet&>());
    return out.has_value();
  }
};
template <>
struct HostValue<SheetCell> {
  // Sends cells that C++ hands to Python through the same choice of class, so a replaced step can
  // tell a covered cell by its type.
  static py::object of(const SheetCell& cell) { return cell_record(cell); }
};

namespace {

// The sheet helpers take a caller's worksheet and cell objects (openpyxl's, or anything shaped
// like them) and read only the attributes named here; a missing one is a TypeError naming it.
py::object attribute(py::handle object, const char* name, const std::string& what) {
  // hasattr also answers false when a property raises, so such an attribute is reported as
  // missing. A property that works is evaluated twice, once here and once for the return. Example:
  // "a cell must have the attribute 'value', which int lacks".
  if (!py::hasattr(object, name))
    throw py::type_error(what + " must have the attribute '" + name + "', which " + type_name_of(object) + " lacks");
  return object.attr(name);
}

// Looks only for the special method and does not call it, so that an unsuitable object fails with
// a message naming `what` and not with Python's general one. The operation itself can still raise
// later.
void require_protocol(py::handle object, const char* method, const std::string& what, const char* use) {
  if (!py::hasattr(object, method))
    throw py::type_error(what + " must support " + use + ", which " + type_name_of(object) + " does not");
}

// A covered cell of a merged area has no value of its own: openpyxl gives it the class
// MergedCell, and a stand-in is recognised by the same class name anywhere in its bases.
bool covered_cell(py::handle cell) {
  // The __mro__ begins with the class itself, so MergedCell and its subclasses both match.
  // Comparing names avoids importing openpyxl, and the MergedCell class bound in this module
  // matches as well.
  for (py::handle base : py::type::handle_of(cell).attr("__mro__"))
    if (base.attr("__name__").cast<std::string>() == "MergedCell") return true;
  return false;
}

// Works on Python objects throughout and returns the coordinate of the start cell, not the cell.
// The first area that holds the coordinate wins; with none, the result is None.
py::object parent_of_merged_cell(py::handle cell) {
  py::object sheet = attribute(cell, "parent", "a cell");
  py::object coordinate = attribute(cell, "coordinate", "a cell");
  py::object ranges = attribute(attribute(sheet, "merged_cells", "a cell's parent worksheet"), "ranges",
                                "a worksheet's merged_cells");
  require_protocol(ranges, "__iter__", "a worksheet's merged_cells.ranges", "iteration");
  for (py::handle area : ranges) {
    require_protocol(area, "__contains__", "a merged area", "the test 'coordinate in area'");
    const int inside = PySequence_Contains(area.ptr(), coordinate.ptr());
    // PySequence_Contains returns 1, 0 or -1, the last with a Python error set. This test must
    // come first, since -1 would count as true in the next line and the error would be lost.
    if (inside < 0) throw py::error_already_set();
    if (inside) return attribute(attribute(area, "start_cell", "a merged area"), "coordinate", "a merged area's start_cell");
  }
  return py::none();
}

// An ordinary cell gives its own value. A covered one takes two steps: in the merged area A1:B2,
// cell B2 leads to the coordinate "A1", and then sheet["A1"].value is read.
py::object cell_value(py::handle cell) {
  if (!covered_cell(cell)) return attribute(cell, "value", "a cell");
  py::object top_left = parent_of_merged_cell(cell);
  // A covered cell outside every merged area (an inconsistent sheet) reads as empty.
  if (top_left.is_none()) return top_left;
  // Read without the `attribute` check because parent_of_merged_cell has already found `parent` on
  // this cell.
  py::object sheet = cell.attr("parent");
  require_protocol(sheet, "__getitem__", "a cell's parent worksheet", "indexing by a coordinate");
  // The start cell's value is read directly and not through cell_value, so a sheet whose start
  // cell is itself marked as covered cannot cause endless recursion.
  return attribute(sheet[top_left], "value", "the cell at a merged area's start");
}

// A value's text as the loader writes it: None is empty, anything else its str().
std::string cell_text(py::handle value) {
  if (value.is_none()) return {};
  // Runs Python's str(), so 3.0 becomes "3.0" and True becomes "True". An exception from an
  // object's __str__ passes to the caller.
  py::str text(value);
  Py_ssize_t size = 0;
  // The buffer belongs to `text`, which is why the result is copied out before returning. Using
  // the size keeps text with embedded zero characters whole.
  const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (!utf8) {
    // The failed conversion leaves a Python error pending. It has to be cleared before repr calls
    // into Python again; repr then writes the surrogate as an escape, so the message itself can be
    // encoded.
    PyErr_Clear();
    throw py::value_error("a cell's text holds a lone surrogate, which cannot be stored: " + std::string(py::repr(text)));
  }
  return std::string(utf8, static_cast<size_t>(size));
}

// Copies a foreign worksheet into a grid of plain strings while holding the GIL, then builds the
// element from that grid without it. The metadata is converted first, so an unsuitable record
// fails before any row is read.
model::Element table_element(py::handle sheet, py::handle element_metadata) {
  const model::ElementMetadata base = element_metadata_from_record(element_metadata);
  py::object title = attribute(sheet, "title", "a worksheet");
  // Stricter than for cells: a title that is not a str is refused, not turned into text.
  if (!py::isinstance<py::str>(title)) throw py::type_error("a worksheet's title must be str, not " + type_name_of(title));
  py::object rows = attribute(sheet, "iter_rows", "a worksheet")();
  require_protocol(rows, "__iter__", "a worksheet's iter_rows()", "iteration");
  platform::ooxml::Grid grid;
  for (py::handle row : rows) {
    // Lets Ctrl-C stop the reading of a large sheet between two rows; Python code handles signals
    // only when it gets a chance to.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    require_protocol(row, "__iter__", "a row of iter_rows()", "iteration");
    std::vector<std::string> texts;
    // An empty cell becomes "", and covered cells repeat the text of their start cell: A1:B1
    // merged with the text Total gives ["Total", "Total"]. Rows are kept at the length they arrive
    // in.
    for (py::handle cell : row) texts.push_back(cell_text(cell_value(cell)));
    grid.push_back(std::move(texts));
  }
  // cell_text is reused for its check for lone surrogates. It needs the GIL, so it must stay above
  // the release.
  const std::string name = cell_text(title);
  // Declared last and therefore destroyed first, so the GIL is held again when the Python objects
  // above give up their references.
  GilRelease release;
  return OpenpyxlLoader::table_element_of_grid(std::move(grid), name, base);
}

// The sheet and cell records handed to a replaced step: what the loader's own steps read of a
// spreadsheet reader's worksheet and cells, and no more.
void bind_sheet_records(py::module_& m) {
  py::class_<SheetCell> cell(m, "Cell", "A cell of a sheet handed to a replaced step.");
  // host_value makes the Python object, with None standing for an empty cell.
  declare_readonly_property(cell, "value", [](const SheetCell& c) { return host_value(c.value()); }, "Its text; None when empty.");
  declare_readonly_property(cell, "coordinate", [](const SheetCell& c) { return c.coordinate(); });
  declare_readonly_property(cell, "row", [](const SheetCell& c) { return c.position().row; });
  declare_readonly_property(cell, "column", [](const SheetCell& c) { return c.position().column; });
  declare_readonly_property(cell, "parent", [](const SheetCell& c) { return c.parent(); }, "Its sheet.");
  declare_method(cell, "__repr__", {}, [](py::object self) {
    return "<Cell " + self.cast<const SheetCell&>().coordinate() + ">";
  });

  py::class_<CoveredCell> covered(m, "MergedCell", "A covered cell of a merged area: it has no value of its own.");
  // To get the text shown in the merged area, a step passes the cell to _get_cell_value, which
  // finds the start cell.
  declare_readonly_property(covered, "value", [](const CoveredCell&) { return py::none(); }, "Always None.");
  declare_readonly_property(covered, "coordinate", [](const CoveredCell& c) { return c.cell.coordinate(); });
  declare_readonly_property(covered, "row", [](const CoveredCell& c) { return c.cell.position().row; });
  declare_readonly_property(covered, "column", [](const CoveredCell& c) { return c.cell.position().column; });
  declare_readonly_property(covered, "parent", [](const CoveredCell& c) { return c.cell.parent(); }, "Its sheet.");
  declare_method(covered, "__repr__", {}, [](py::object self) {
    return "<MergedCell " + self.cast<const CoveredCell&>().cell.coordinate() + ">";
  });

  py::class_<MergedCellRange> range(m, "MergedCellRange", "A merged area of a sheet.");
  declare_readonly_property(range, "coord", [](const MergedCellRange& r) { return r.coord(); }, "\"A1:B2\".");
  declare_readonly_property(range, "start_cell", [](const MergedCellRange& r) { return cell_record(r.sheet.cell(r.area.first)); },
                            "Its top-left cell.");
  // Answers False, and does not raise, for an object that is no str or a text that is no cell
  // reference. For the area A1:B2, "B2" is inside and "C1" is not.
  declare_method(range, "__contains__", {parameter("coordinate")}, [](py::object self, py::handle coordinate) {
    if (!py::isinstance<py::str>(coordinate)) return false;
    const auto at = platform::ooxml::parse_cell_reference(coordinate.cast<std::string>());
    return at && self.cast<const MergedCellRange&>().area.contains(*at);
  });
  declare_method(range, "__repr__", {}, [](py::object self) {
    return "<MergedCellRange " + self.cast<const MergedCellRange&>().coord() + ">";
  });

  py::class_<MergedCells> merged(m, "MergedCells", "The merged areas of a sheet, in its order.");
  declare_readonly_property(merged, "ranges", [](const MergedCells& cells) {
    py::list out;
    // Each range gets its own handle to the sheet, so it can be kept after the list and the
    // MergedCells object are gone.
    for (const auto& area : cells.sheet.merged_areas()) out.append(py::cast(MergedCellRange{cells.sheet, area}));
    return out;
  });

  py::class_<SheetRows> rows(m, "SheetRows", "The rows of a sheet, each a tuple of its cells.");
  // The object is its own iterator and so good for one pass; a second pass needs a new iter_rows()
  // call.
  declare_method(rows, "__iter__", {}, [](py::object self) { return self; });
  declare_method(rows, "__next__", {}, [](py::object self) -> py::object {
    SheetRows& rows = self.cast<SheetRows&>();
    // With two rows, `next` takes the values 1 and 2, and at 3 the iteration stops. `next` is not
    // raised any further, so later calls stop as well.
    if (rows.next > rows.sheet.row_count()) throw py::stop_iteration();
    py::tuple row(rows.sheet.column_count());
    // Sheet columns count from 1 and tuple positions from 0, hence c - 1 below.
    for (std::uint32_t c = 1; c <= rows.sheet.column_count(); ++c)
      row[c - 1] = cell_record(rows.sheet.cell(loader::xlsx::CellPosition{rows.next, c}));
    // Raised only when the row is complete, so an exception while making a cell leaves the
    // iterator on the same row.
    ++rows.next;
    return row;
  });

  py::class_<Worksheet> sheet(m, "Worksheet", "A sheet handed to a replaced step.");
  declare_readonly_property(sheet, "title", [](const Worksheet& w) { return w.title(); });
  declare_readonly_property(sheet, "max_row", [](const Worksheet& w) { return w.row_count(); });
  declare_readonly_property(sheet, "max_column", [](const Worksheet& w) { return w.column_count(); });
  declare_readonly_property(sheet, "merged_cells", [](const Worksheet& w) { return MergedCells{w}; });
  // Each call starts a new SheetRows at row 1, independent of iterators already running.
  declare_method(sheet, "iter_rows", {}, [](py::object self) { return SheetRows{self.cast<const Worksheet&>()}; });
  declare_method(sheet, "__getitem__", {parameter("coordinate")}, [](py::object self, std::string coordinate) {
    const auto found = self.cast<const Worksheet&>().cell(coordinate);
    // A text that names no cell raises ValueError, while a covered cell is found and comes back as
    // a MergedCell.
    if (!found) throw py::value_error("'" + coordinate + "' is no cell coordinate");
    return cell_record(*found);
  });
  declare_method(sheet, "__repr__", {}, [](py::object self) {
    return "<Worksheet " + std::string(py::repr(py::str(self.cast<const Worksheet&>().title()))) + ">";
  });
}

// Runs one of the loader's own steps on a record of ours, without the GIL.
template <class Run>
auto own_step(Run&& run) {
  // Stands outside the inner block so that it is destroyed after the GIL has been taken back.
  HeldObjects held;
  // Lets the result be made inside the inner block and used after it, without asking for a default
  // constructor.
  std::optional<decltype(run())> result;
  {
    GilRelease release;
    // If the step throws, leaving the block takes the GIL back before the exception reaches
    // Python.
    result.emplace(run());
  }
  // Makes Python objects, so it has to wait until the inner block has ended.
  return host_value(*result);
}

}  // namespace

void bind_loader_xlsx(py::module_& root) {
  py::module_ m = native_module(root, "loader.xlsx.openpyxl_loader");
  // Registers the sheet and cell classes first, since the step functions below test their
  // arguments against them.
  bind_sheet_records(m);
  py::class_<OpenpyxlLoader, loader::BaseLoader, PyLoader<OpenpyxlLoader>, std::shared_ptr<OpenpyxlLoader>> cls(
      m, "OpenpyxlLoader", py::dynamic_attr(), py::metaclass(native_base_metaclass()), "Loads an XLSX workbook as one table element per sheet.");
  declare_constructor(cls, {}, [] { return new PyLoader<OpenpyxlLoader>(); });
  def_load<OpenpyxlLoader>(cls, SourceRule::ExtensionChecked, LoadedElements::Ignored,
                         "Loads each sheet of the workbook at `source` as a table element; `loaded_elements` is ignored.\n"
                         "\n"
                         "Options:\n"
                         "    original_source = the source path\n"
                         "        the `source` metadata of every element, when given and not empty\n");
  bind_steps<OpenpyxlLoader>(cls);
  // The steps take our own records (what a replaced step is handed), which run our steps as the
  // load does, and also a spreadsheet reader's worksheets and cells, read by their attributes.
  declare_method(
      cls, "_extract_table_element", {parameter("sheet"), parameter("element_metadata")},
      [](py::object self, py::handle sheet, py::handle element_metadata) -> py::object {
        // The class of `sheet` picks the path: a Worksheet of this module runs the loader's C++
        // step, anything else is read through its attributes by table_element.
        if (py::isinstance<Worksheet>(sheet)) {
          const model::ElementMetadata metadata = element_metadata_from_record(element_metadata);
          const OpenpyxlLoader& loader = self.cast<const OpenpyxlLoader&>();
          // Only a reference; the Python argument keeps the sheet alive for the whole call, also
          // while the GIL is released. The metadata is converted before that because it is read
          // from a Python object.
          const Worksheet& own = sheet.cast<const Worksheet&>();
          return own_step([&] { return loader.extract_table_element(own, metadata); });
        }
        return element_record(table_element(sheet, element_metadata));
      },
      "The table element of one worksheet (anything with title and iter_rows() yielding rows of cells), its "
      "metadata the base fields of element_metadata with sheet_name and raw_table; no page_number.");
  declare_method(
      cls, "_get_cell_value", {parameter("cell")},
      [](py::object self, py::handle cell) -> py::object {
        std::optional<SheetCell> own;
        // Takes both Cell and MergedCell. `own` starts empty, as the converter needs, and any
        // other object goes to the reader that works by attributes.
        if (!Converter<SheetCell>::load(cell, own)) return cell_value(cell);
        const OpenpyxlLoader& loader = self.cast<const OpenpyxlLoader&>();
        return own_step([&] { return loader.get_cell_value(*own); });
      },
      "The cell's value; a covered cell of a merged area (a MergedCell) gives the value of the area's top-left "
      "cell, or None when no area of its sheet holds it.");
  declare_method(
      cls, "_get_parent_of_merged_cell", {parameter("cell")},
      [](py::object self, py::handle cell) -> py::object {
        std::optional<SheetCell> own;
        // The same split as for _get_cell_value: own cells run the C++ step, and others have their
        // sheet's merged areas searched in Python.
        if (!Converter<SheetCell>::load(cell, own)) return parent_of_merged_cell(cell);
        const OpenpyxlLoader& loader = self.cast<const OpenpyxlLoader&>();
        return own_step([&] { return loader.get_parent_of_merged_cell(*own); });
      },
      "The coordinate of the top-left cell of the first of the sheet's merged_cells.ranges holding the cell's "
      "coordinate, or None.");
  set_public_module(cls, "sorvane.loader.xlsx.openpyxl_loader");
}

}  // namespace sorvane::bindings
