// sorvane.platform.dataframe: the table of text cells the table chunker hands a replaced YAML
// step, read as a data frame is read: its column labels, its number of rows and its rows as
// records.

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <variant>

#include "common/bound_call.hpp"
#include "common/bound_property.hpp"
#include "common/json_conversion.hpp"
#include "common/modules.hpp"
#include "platform/dataframe/frame_text.hpp"

namespace sorvane::bindings {

namespace {

using platform::dataframe::CellTable;
using platform::dataframe::RecordScalar;

// A label or cell of a record: a position as an int, a text as a str.
py::object scalar_object(const RecordScalar& scalar) {
  if (const long long* position = std::get_if<long long>(&scalar)) return py::int_(*position);
  return utf8_to_text(std::get<std::string>(scalar));
}

}  // namespace

void bind_data_frame(py::module_& root) {
  py::module_ m = native_module(root, "platform.dataframe");
  py::class_<CellTable, std::shared_ptr<CellTable>> cls(
      m, "DataFrame",
      "A table of text cells with its column labels: texts, or the positions 0, 1, ... of a table "
      "without a header row.");
  declare_readonly_property(
      cls, "columns",
      [](const CellTable& self) {
        py::list labels;
        if (self.has_labels()) {
          for (const std::string& label : self.labels()) labels.append(utf8_to_text(label));
        } else {
          for (size_t column = 0; column < self.columns(); ++column) labels.append(py::int_(column));
        }
        return labels;
      },
      "The column labels, in order.");
  declare_method(
      cls, "__len__", {}, [](const CellTable& self) { return self.rows(); }, "The number of rows.");
  declare_method(
      cls, "to_dict", {parameter("orient")},
      [](const CellTable& self, std::string orient) {
        if (orient != "records")
          throw py::value_error("DataFrame.to_dict gives the rows as records only: orient must be 'records', not '" +
                                orient + "'");
        py::list records;
        for (const auto& row : platform::dataframe::frame_to_records(self, false)) {
          py::dict record;
          for (const auto& [label, cell] : row) record[scalar_object(label)] = scalar_object(cell);
          records.append(std::move(record));
        }
        return records;
      },
      "The rows in order, each a dict from column label to cell (orient='records').");
  set_public_module(cls, "sorvane.platform.dataframe");
}

}  // namespace sorvane::bindings
