#pragma once
// Rows of CSV text as the host's standard csv reader gives them with its default dialect:
// comma separator, '"' quoting with "" for a quote inside a quoted cell, no escape character,
// spaces kept, and lenient quoting (a quote inside an unquoted cell is text; text after a
// closing quote joins the cell). Nothing is converted: every cell is a string, a blank line is
// an empty row, rows keep their own lengths and a byte order mark stays in the first cell.
// The input is text whose line ends were already made LF (see universal_newlines).

#include <string>
#include <string_view>
#include <vector>

namespace sorvane::platform::dataframe {

// The host's limit on the characters of one cell.
inline constexpr size_t CSV_FIELD_SIZE_LIMIT = 131072;

// The rows of `text` (UTF-8 with LF line ends). ValueError("field larger than field limit
// (131072)") for a longer cell.
std::vector<std::vector<std::string>> read_csv_rows(std::string_view text);

// Text with CR LF and lone CR turned into LF, as text opened in universal newlines mode reads.
std::string universal_newlines(std::string_view text);

}  // namespace sorvane::platform::dataframe
