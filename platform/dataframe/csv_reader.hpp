#pragma once
// Reads delimited text into a table of text cells, as a data frame of strings would hold it:
// RFC 4180 quoting (a field that starts with '"' runs to the next lone '"', may hold separators
// and line breaks, and writes '"' as '""'), any one-character separator, lines ended by LF,
// CRLF or CR. No cell is ever converted or treated as missing: "007", "NA" and "" stay text.
//
// Rows follow the data-frame reader's python engine: a leading byte order mark is dropped;
// blank lines (no field, or a single field of white space only) are skipped; the first row
// (or the header row) fixes the number of columns; shorter rows are padded with "". A longer
// row is refused with a ValueError naming the file, its line and the line that fixed the
// columns, instead of shifting its cells silently.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dataframe/cell_table.hpp"

namespace sorvane::platform::dataframe {

struct CsvReadOptions {
  std::string separator = ",";      // one character (UTF-8), not '"', CR or LF
  std::string encoding = "utf-8";   // a name the text decoder knows
  std::optional<long long> header;  // the row (0-based, blank lines not counted) holding the labels
};

// Reads the file at `path`. Errors: OSError for the file, ValueError("unknown encoding: ..."),
// DecodeError for bytes that do not decode, ValueError for a bad separator or header, an
// empty file ("No columns to parse from file"), broken quoting or a row longer than the first.
CellTable read_csv(const std::string& path, const CsvReadOptions& options);

// Parses text that is already UTF-8 (a leading byte order mark is dropped); errors as above.
CellTable parse_csv(std::string_view text, const CsvReadOptions& options);

}  // namespace sorvane::platform::dataframe
