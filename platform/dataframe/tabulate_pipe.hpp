#pragma once
// Markdown pipe tables with column headings, laid out as the tabulate writer lays out its
// "pipe" format with default options: column types from the cells (bool, int, float, text),
// numbers aligned on the decimal point, texts left, cells stripped, column widths at least the
// heading plus 2, and multi-line cells spread over several lines. Cell texts are written as
// given: numbers are never re-formatted.

#include <string>
#include <vector>

namespace sorvane::platform::dataframe {

std::string tabulate_pipe(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows);

}  // namespace sorvane::platform::dataframe
