#include "platform/dataframe/csv_writer.hpp"

namespace sorvane::platform::dataframe {

namespace {

// A CR is quoted as well as an LF: a reader ends an unquoted line at either, so a bare CR
// would split the row when it is read back.
bool needs_quotes(std::string_view field, const CsvWriteOptions& options) {
  for (char c : field)
    if (c == options.separator || c == '"' || c == '\r' || c == '\n') return true;
  return false;
}

void append_field(std::string& out, std::string_view field, bool quoted, const CsvWriteOptions& options) {
  if (quoted) out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    else if (c == options.escape) out += options.escape;
    out += c;
  }
  if (quoted) out += '"';
}

}  // namespace

void append_csv_record(std::string& out, const std::vector<std::string_view>& fields, const CsvWriteOptions& options) {
  if (fields.size() == 1 && fields[0].empty()) {
    // A lone empty field is quoted, so the line is not read back as a blank line.
    out += "\"\"";
  } else {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) out += options.separator;
      append_field(out, fields[i], needs_quotes(fields[i], options), options);
    }
  }
  out += options.line_terminator;
}

std::string to_csv(const std::vector<std::string>& labels, const std::vector<std::vector<std::string>>& rows,
                   const CsvWriteOptions& options) {
  std::string out;
  std::vector<std::string_view> fields(labels.begin(), labels.end());
  append_csv_record(out, fields, options);
  for (const auto& row : rows) {
    fields.assign(row.begin(), row.end());
    append_csv_record(out, fields, options);
  }
  return out;
}

}  // namespace sorvane::platform::dataframe
