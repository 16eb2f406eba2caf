#pragma once
// The table of text cells the table chunker renders (sorvane.platform.dataframe.DataFrame in
// Python) as a step's argument: handed to a replacement as a new DataFrame, and taken from one
// as a copy of its table, which the step only reads.

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "common/bound_call.hpp"
#include "platform/dataframe/cell_table.hpp"

namespace sorvane::bindings {

template <>
inline constexpr bool converted_by_value<platform::dataframe::CellTable> = true;
template <>
struct Converter<platform::dataframe::CellTable> {
  static std::string annotation() { return "DataFrame"; }
  static bool load(py::handle value, std::optional<platform::dataframe::CellTable>& out) {
    const auto* table = bound_object<const platform::dataframe::CellTable>(value);
    if (!table) return false;
    out.emplace(*table);
    return true;
  }
};

}  // namespace sorvane::bindings
