#pragma once
// Writes a table as delimited text the way a data frame's CSV export does with a backslash as
// escape character: a header line of labels, then one line per row, no row-number column.
// Quoting is minimal: a field is quoted when it holds the separator, a '"', a CR or an LF (a
// '"' inside is doubled), or when it is the only field of its line and empty; a backslash is
// written with the escape character in front. UTF-8 in, UTF-8 out.

#include <string>
#include <string_view>
#include <vector>

namespace sorvane::platform::dataframe {

struct CsvWriteOptions {
  char separator = ',';
  char escape = '\\';
  std::string line_terminator = "\n";
};

// Appends one record (fields joined by the separator, then the line terminator) to `out`.
void append_csv_record(std::string& out, const std::vector<std::string_view>& fields,
                       const CsvWriteOptions& options = {});

// The header line and the rows.
std::string to_csv(const std::vector<std::string>& labels, const std::vector<std::vector<std::string>>& rows,
                   const CsvWriteOptions& options = {});

}  // namespace sorvane::platform::dataframe
