#pragma once
// Markdown pipe tables with column headings, laid out as the tabulate writer lays out its
// "pipe" format with default options: column types from the cells (bool, int, float, text),
// numbers aligned on the decimal point, texts left, cells stripped, column widths at least the
// heading plus 2, and multi-line cells spread over several lines. Cell texts are written as
// given: numbers are never re-formatted.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/dataframe/table_too_large_error.hpp"

namespace sorvane::platform::dataframe {

// Refuses with TableTooLargeError, before padding any cell, a table whose text would take more
// than `max_bytes` bytes.
// `rows` may be a part of a larger grid (its body below a header row, say).
std::string tabulate_pipe(const std::vector<std::string>& headers, std::span<const std::vector<std::string>> rows,
                          std::uint64_t max_bytes = kMaxTableTextBytes);

}  // namespace sorvane::platform::dataframe
