#pragma once
// The element list of a load that gives table elements, written as Python values from the
// elements' parts: the cells go from each table straight into its raw_table's row lists, with no
// JSON form of every cell made and freed on the way.

#include <pybind11/pybind11.h>

#include <string_view>
#include <vector>

#include "common/json_conversion.hpp"
#include "common/large_result_scope.hpp"
#include "platform/dataframe/cell_table.hpp"
#include "sorvane/model/element_metadata.hpp"

namespace sorvane::bindings {

namespace py = pybind11;

// A list of `count` table elements, each
// `{"text": text, "structure": "table", "metadata": {...metadata, "raw_table": rows}}`, the rows
// being the table's labels (when it has them) and then its rows of cells. Made and filled with
// the GIL held. The list stays out of the collector's sight (collector_hiding.hpp) until `show`:
// the caller frees the tables first, and then calls `show`.
class TableElementList {
 public:
  explicit TableElementList(size_t count);

  // Writes element `index`. The raw_table takes the place of a "raw_table" member the metadata
  // holds already, else it comes last.
  void set(size_t index, model::ElementMetadata&& metadata, std::string_view text,
           const platform::dataframe::CellTable& table);

  // Hands the list to the collector as show_to_collector would, without a look at every cell:
  // the lists of cells hold only texts, so each is tracked without a walk through its items (on
  // a large table that walk reads every cell again, from memory rather than cache).
  void show();

  py::list& list() { return list_; }

 private:
  LargeResultScope large_result_;
  PythonValueBuilder build_;
  py::list list_;
  std::vector<py::object> rows_;  // each element's raw_table
};

}  // namespace sorvane::bindings
