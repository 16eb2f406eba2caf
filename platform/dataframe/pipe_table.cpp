#include "platform/dataframe/pipe_table.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "platform/dataframe/table_too_large_error.hpp"
#include "base/interruption.hpp"

namespace sorvane::platform::dataframe {

namespace {

// Columns shorter than their label + 2 are widened to it, as the peer writer does.
constexpr size_t kMinimumPadding = 2;

enum class Alignment { Left, Right, Decimal };

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

size_t digits_at(std::string_view text, size_t pos) {
  size_t end = pos;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  return end - pos;
}

// Chars after the decimal point (or exponent) of `text`, a real; -1 when it has neither.
int real_after_point(std::string_view text) {
  size_t pos = text.rfind('.');
  if (pos == std::string_view::npos) pos = text.find_last_of("eE");
  return pos == std::string_view::npos ? -1 : static_cast<int>(text.size() - pos - 1);
}

// Chars after the decimal point (or exponent) of a real; -1 for integers and non-numbers.
int after_point(std::string_view text) {
  if (!is_number(text) || is_integer(text)) return -1;
  return real_after_point(text);
}

// Characters the escaped cell takes in the table: code points, with "|" written as "\|" and
// each line break (LF, CRLF or CR) as "<br>". The escaped cell takes as many bytes as that
// plus its UTF-8 continuation bytes, which `continuation` (when given) receives.
size_t escaped_width(std::string_view text, size_t* continuation = nullptr) {
  size_t width = 0;
  size_t extra = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xc0) == 0x80) {
      ++extra;
      continue;
    }
    if (c == '|') width += 2;
    else if (c == '\n') width += 4;
    else if (c == '\r') {
      width += 4;
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      ++width;
    }
  }
  if (continuation) *continuation = extra;
  return width;
}

// Bytes that change when a cell is escaped.
constexpr bool is_escaped(char c) { return c == '|' || c == '\r' || c == '\n'; }

void append_escaped(std::string& out, std::string_view text) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!is_escaped(text[i])) continue;
    out.append(text.data() + start, i - start);
    if (text[i] == '|') {
      out += "\\|";
    } else {
      out += "<br>";
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    start = i + 1;
  }
  out.append(text.data() + start, text.size() - start);
}

void append_number(std::string& out, size_t value) {
  char digits[24];
  size_t length = 0;
  do {
    digits[length++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  while (length) out += digits[--length];
}

size_t digit_count(size_t value) {
  size_t count = 1;
  while (value >= 10) {
    value /= 10;
    ++count;
  }
  return count;
}

struct Column {
  Alignment alignment = Alignment::Right;
  size_t width = 0;
  int widest_after_point = -1;  // decimal columns: digits after the point of the longest real
};

// Spaces that line a real up on the decimal point of its column.
size_t decimal_padding(const Column& column, std::string_view cell) {
  return column.alignment == Alignment::Decimal ? static_cast<size_t>(column.widest_after_point - after_point(cell)) : 0;
}

// What one pass over the cells of a data column learns of it.
struct ColumnScan {
  bool numbers = true;    // every cell so far is a number
  bool integers = true;   // every cell so far is an integer
  int widest_after_point = -1;
  size_t widest = 0;      // the widest escaped cell
  // Of the cells so far, all numbers: the largest escaped width less the digits after the
  // point, which with the widest such digits gives the width a decimal column needs.
  int64_t widest_before_point = INT64_MIN;

  void add(std::string_view cell, size_t width) {
    widest = std::max(widest, width);
    if (!numbers) return;
    numbers = is_number(cell);
    if (!numbers) {
      integers = false;
      return;
    }
    const bool integer = is_integer(cell);
    integers = integers && integer;
    const int digits = integer ? -1 : real_after_point(cell);
    widest_after_point = std::max(widest_after_point, digits);
    widest_before_point = std::max(widest_before_point, static_cast<int64_t>(width) - digits);
  }

  Column column(std::string_view label) const {
    Column column;
    column.alignment = !numbers ? Alignment::Left : integers ? Alignment::Right : Alignment::Decimal;
    column.width = escaped_width(label) + kMinimumPadding;
    if (column.alignment == Alignment::Decimal) {
      column.widest_after_point = widest_after_point;
      column.width = std::max(column.width, static_cast<size_t>(widest_after_point + widest_before_point));
    } else {
      column.width = std::max(column.width, widest);
    }
    return column;
  }
};

// " text |" with the text escaped and padded to the column; `used` is the escaped width
// plus the trailing spaces that line reals up.
void append_cell(std::string& out, std::string_view text, const Column& column, size_t used, size_t trailing = 0) {
  const size_t pad = column.width - std::min(column.width, used);
  out += ' ';
  if (column.alignment != Alignment::Left) out.append(pad, ' ');
  append_escaped(out, text);
  out.append(trailing, ' ');
  if (column.alignment == Alignment::Left) out.append(pad, ' ');
  out += " |";
}

void append_cell(std::string& out, std::string_view text, const Column& column) {
  append_cell(out, text, column, escaped_width(text));
}

// A frame with labels and no rows: the header line over plain dashes. Its size is that of two
// lines of the columns' widths, plus the labels' continuation bytes and the line feed.
uint64_t header_only_size(const std::vector<std::string>& labels) {
  uint64_t size = 3;
  for (const auto& label : labels) {
    size_t extra = 0;
    const size_t width = escaped_width(label, &extra) + kMinimumPadding;
    size += 2 * (width + 3) + extra;
  }
  return size;
}

std::string header_only(const std::vector<std::string>& labels, uint64_t max_bytes) {
  check_table_text_size(header_only_size(labels), max_bytes);
  std::string out = "|";
  std::vector<size_t> widths;
  for (const auto& label : labels) {
    Column column;
    column.alignment = Alignment::Left;
    column.width = escaped_width(label) + kMinimumPadding;
    widths.push_back(column.width);
    append_cell(out, label, column);
  }
  out += "\n|";
  for (size_t width : widths) out.append(width + 2, '-') += '|';
  return out;
}

std::vector<std::string> numbered_labels(size_t columns) {
  std::vector<std::string> labels;
  labels.reserve(columns);
  for (size_t c = 0; c < columns; ++c) labels.push_back(std::to_string(c));
  return labels;
}

// The columns of a table with rows (column 0 is the index of row positions) and the exact
// number of bytes the table takes when written.
struct Layout {
  std::vector<Column> columns;
  uint64_t size = 0;
};

Layout lay_out(const CellTable& table, const std::vector<std::string>& labels, uint32_t* widths) {
  const size_t rows = table.rows();
  Layout layout;
  layout.columns.resize(table.columns() + 1);
  layout.columns[0].width = std::max(kMinimumPadding, digit_count(rows - 1));
  // One pass over the cells in the order they are stored: a pass per column would stride
  // through the whole table once for each, from memory rather than cache once it is large.
  const size_t columns = table.columns();
  std::vector<ColumnScan> scans(columns);
  uint64_t continuation = 0;
  for (size_t r = 0; r < rows; ++r) {
    base::poll_stop();
    for (size_t c = 0; c < columns; ++c) {
      const std::string_view cell = table.cell(r, c);
      size_t extra = 0;
      const size_t width = escaped_width(cell, &extra);
      continuation += extra;
      if (widths) widths[r * columns + c] = static_cast<uint32_t>(std::min<size_t>(width, UINT32_MAX));
      scans[c].add(cell, width);
    }
  }
  for (size_t c = 0; c < columns; ++c) {
    layout.columns[c + 1] = scans[c].column(labels[c]);
    size_t extra = 0;
    escaped_width(labels[c], &extra);
    continuation += extra;
  }
  // Every line (header, separator, one per row) is a "|" and then each column's width plus
  // " ", " |"; cells add the bytes their characters take beyond one each; lines are joined by
  // line feeds.
  uint64_t line = 1;
  for (const auto& column : layout.columns) line += column.width + 3;
  const uint64_t lines = uint64_t{rows} + 2;
  layout.size = line > (UINT64_MAX / 2 - continuation) / lines ? UINT64_MAX : line * lines + (rows + 1) + continuation;
  return layout;
}

}  // namespace

bool is_integer(std::string_view text) {
  text = trim(text);
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  return !text.empty() && digits_at(text, 0) == text.size();
}

bool is_number(std::string_view text) {
  text = trim(text);
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (equals_ignoring_case(text, "nan") || equals_ignoring_case(text, "inf") ||
      equals_ignoring_case(text, "infinity"))
    return true;
  size_t pos = 0;
  const size_t whole = digits_at(text, pos);
  pos += whole;
  size_t fraction = 0;
  if (pos < text.size() && text[pos] == '.') {
    fraction = digits_at(text, pos + 1);
    pos += 1 + fraction;
  }
  if (whole + fraction == 0) return false;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    const size_t exponent = digits_at(text, pos);
    if (exponent == 0) return false;
    pos += exponent;
  }
  return pos == text.size();
}

uint64_t markdown_size(const CellTable& table) {
  const std::vector<std::string> numbered = table.has_labels() ? std::vector<std::string>() : numbered_labels(table.columns());
  const std::vector<std::string>& labels = table.has_labels() ? table.labels() : numbered;
  if (table.rows() == 0) return table.columns() == 0 ? 0 : header_only_size(labels);
  return lay_out(table, labels, nullptr).size;
}

std::string to_markdown(const CellTable& table, uint64_t max_bytes) {
  const size_t columns = table.columns();
  const size_t rows = table.rows();
  const std::vector<std::string> numbered = table.has_labels() ? std::vector<std::string>() : numbered_labels(columns);
  const std::vector<std::string>& labels = table.has_labels() ? table.labels() : numbered;
  if (rows == 0) return columns == 0 ? "" : header_only(labels, max_bytes);

  std::vector<uint32_t> widths(rows * columns);
  const Layout measured = lay_out(table, labels, widths.data());
  check_table_text_size(measured.size, max_bytes);
  const std::vector<Column>& layout = measured.columns;
  std::string out;
  out.reserve(measured.size);

  out += '|';
  append_cell(out, "", layout[0]);
  for (size_t c = 0; c < columns; ++c) append_cell(out, labels[c], layout[c + 1]);
  out += "\n|";
  for (const auto& column : layout) {
    if (column.alignment == Alignment::Left) (out += ':').append(column.width + 1, '-');
    else out.append(column.width + 1, '-') += ':';
    out += '|';
  }
  for (size_t r = 0; r < rows; ++r) {
    base::poll_stop();
    out += "\n| ";
    out.append(layout[0].width - std::min(layout[0].width, digit_count(r)), ' ');
    append_number(out, r);
    out += " |";
    for (size_t c = 0; c < columns; ++c) {
      const std::string_view cell = table.cell(r, c);
      const Column& column = layout[c + 1];
      const size_t trailing = decimal_padding(column, cell);
      append_cell(out, cell, column, widths[r * columns + c] + trailing, trailing);
    }
  }
  return out;
}

std::string to_markdown(const std::vector<std::string>& labels, const std::vector<Row>& rows, uint64_t max_bytes) {
  return to_markdown(CellTable::from_rows(labels, rows, labels.size()), max_bytes);
}

std::string to_markdown(const std::vector<Row>& rows, uint64_t max_bytes) {
  size_t columns = 0;
  for (const auto& row : rows) columns = std::max(columns, row.size());
  return to_markdown(CellTable::from_rows({}, rows, columns), max_bytes);
}

}  // namespace sorvane::platform::dataframe
