#pragma once
// A frame of text cells written out as a data frame's exports write it for string columns:
// markdown (a pipe table where a cell with line breaks spans several lines), CSV, HTML and
// records, each with or without the row index. Cells are written verbatim: a text that looks
// like a number changes the column's alignment, never its digits. Cells a short row lacks are
// empty.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/dataframe/cell_table.hpp"
#include "platform/dataframe/table_too_large_error.hpp"

namespace sorvane::platform::dataframe {

// A table with its columns labelled by the given labels (or by position when `labels` is
// empty): `columns` is the wider of the labels and the widest row.
CellTable make_frame(std::vector<std::string> labels, const std::vector<std::vector<std::string>>& rows);

// Refuses with TableTooLargeError, before writing, a table whose markdown would take more than
// `max_bytes` bytes.
std::string frame_to_markdown(const CellTable& table, bool index, std::uint64_t max_bytes = kMaxTableTextBytes);
std::string frame_to_csv(const CellTable& table, bool index);
std::string frame_to_html(const CellTable& table, bool index);

// A record field: an integer (row position, column position) or a text.
using RecordScalar = std::variant<long long, std::string>;
using Record = std::vector<std::pair<RecordScalar, RecordScalar>>;

// One record per row, keyed by the column labels (positions when the table has none); with
// `index` each record starts with "index": the row position.
std::vector<Record> frame_to_records(const CellTable& table, bool index);

}  // namespace sorvane::platform::dataframe
