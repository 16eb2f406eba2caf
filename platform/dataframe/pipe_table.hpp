#pragma once
// Markdown pipe tables as a data frame's markdown export writes them: a header row of column
// labels over a leading index column of row positions, a separator row whose colons give each
// column's alignment, then one line per row. Cell texts are never re-formatted; a "|" is
// escaped and line breaks become <br> so every row stays on one line. A frame with labels but
// no rows is written as its header line over plain dashes, without the index column.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dataframe/cell_table.hpp"
#include "platform/dataframe/table_too_large_error.hpp"

namespace sorvane::platform::dataframe {

using Row = std::vector<std::string>;

// Each writer refuses with TableTooLargeError, before allocating the text, a table whose text
// would take more than `max_bytes` bytes.

// Columns labelled with the given labels. Rows shorter than the labels are padded with "".
std::string to_markdown(const std::vector<std::string>& labels, const std::vector<Row>& rows,
                        std::uint64_t max_bytes = kMaxTableTextBytes);
// Columns labelled 0, 1, 2, ... up to the widest row.
std::string to_markdown(const std::vector<Row>& rows, std::uint64_t max_bytes = kMaxTableTextBytes);
// The table's own labels, or 0, 1, 2, ... when it has none.
std::string to_markdown(const CellTable& table, std::uint64_t max_bytes = kMaxTableTextBytes);

// The number of bytes to_markdown(table) writes, found without writing them.
std::uint64_t markdown_size(const CellTable& table);

// Whether a text reads as a number (an integer, a real, nan or inf), as the table writer's
// column typing sees it; numeric columns are right-aligned.
bool is_number(std::string_view text);
bool is_integer(std::string_view text);

}  // namespace sorvane::platform::dataframe
