#pragma once
// The element list of a load that gives one table element, written as Python values from the
// element's parts: the cells go from the table straight into the raw_table's row lists, with no
// JSON form of every cell made and freed on the way.

#include <pybind11/pybind11.h>

#include <string_view>

#include "platform/dataframe/cell_table.hpp"
#include "sorvane/model/element_metadata.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// The element list of a table, out of the collector's sight (collector_hiding.hpp) until `show`.
struct TableElementList {
  py::list list;
  py::object rows;  // the raw_table: the labels' and the rows' lists of cells

  // Hands the list to the collector as show_to_collector would, without a look at every cell:
  // the lists of cells hold only texts, so each is tracked without a walk through its items (on
  // a large table that walk reads every cell again, from memory rather than cache).
  void show();
};

// `[{"text": text, "structure": "table", "metadata": {...metadata, "raw_table": rows}}]`, the rows
// being the table's labels (when it has them) and then its rows of cells. With the GIL held. The
// caller frees the table first, and then calls `show`.
TableElementList table_element_list(model::ElementMetadata&& metadata, std::string_view text,
                                    const platform::dataframe::CellTable& table);

}  // namespace sorvane::bindings
