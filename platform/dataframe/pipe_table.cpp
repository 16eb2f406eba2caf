#include "platform/dataframe/pipe_table.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>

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

// Chars after the decimal point (or exponent) of a real; -1 for integers and non-numbers.
int after_point(std::string_view text) {
  if (!is_number(text) || is_integer(text)) return -1;
  size_t pos = text.rfind('.');
  if (pos == std::string_view::npos) {
    const size_t e = text.find_last_of("eE");
    pos = e;
  }
  return pos == std::string_view::npos ? -1 : static_cast<int>(text.size() - pos - 1);
}

// Characters the escaped cell takes in the table: code points, with "|" written as "\|" and
// each line break (LF, CRLF or CR) as "<br>".
size_t escaped_width(std::string_view text) {
  size_t width = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xc0) == 0x80) continue;
    if (c == '|') width += 2;
    else if (c == '\n') width += 4;
    else if (c == '\r') {
      width += 4;
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      ++width;
    }
  }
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

// Lays out data column `c`; `widths` receives the escaped width of each of its cells.
Column measure(const CellTable& table, size_t c, std::string_view label, std::vector<uint32_t>& widths) {
  Column column;
  bool numbers = true;
  bool integers = true;
  for (size_t r = 0; r < table.rows() && numbers; ++r) {
    const std::string_view cell = table.cell(r, c);
    numbers = is_number(cell);
    integers = integers && numbers && is_integer(cell);
  }
  column.alignment = !numbers ? Alignment::Left : integers ? Alignment::Right : Alignment::Decimal;
  if (column.alignment == Alignment::Decimal)
    for (size_t r = 0; r < table.rows(); ++r) column.widest_after_point = std::max(column.widest_after_point, after_point(table.cell(r, c)));
  column.width = escaped_width(label) + kMinimumPadding;
  for (size_t r = 0; r < table.rows(); ++r) {
    const std::string_view cell = table.cell(r, c);
    const size_t width = escaped_width(cell);
    widths[r * table.columns() + c] = static_cast<uint32_t>(std::min<size_t>(width, UINT32_MAX));
    column.width = std::max(column.width, width + decimal_padding(column, cell));
  }
  return column;
}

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

std::string header_only(const std::vector<std::string>& labels) {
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

std::string escape_cell(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text);
  return out;
}

std::string to_markdown(const CellTable& table) {
  const size_t columns = table.columns();
  const size_t rows = table.rows();
  std::vector<std::string> numbered;
  if (!table.has_labels())
    for (size_t c = 0; c < columns; ++c) numbered.push_back(std::to_string(c));
  const std::vector<std::string>& labels = table.has_labels() ? table.labels() : numbered;
  if (rows == 0) return columns == 0 ? "" : header_only(labels);

  // Column 0 is the index of row positions; the others hold the cells.
  std::vector<uint32_t> widths(rows * columns);
  std::vector<Column> layout(columns + 1);
  layout[0].width = std::max(kMinimumPadding, digit_count(rows - 1));
  for (size_t c = 0; c < columns; ++c) layout[c + 1] = measure(table, c, labels[c], widths);

  size_t line_width = 1;
  for (const auto& column : layout) line_width += column.width + 3;
  std::string out;
  out.reserve(line_width * (rows + 2) + table.rows() * columns);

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

std::string to_markdown(const std::vector<std::string>& labels, const std::vector<Row>& rows) {
  return to_markdown(CellTable::from_rows(labels, rows, labels.size()));
}

std::string to_markdown(const std::vector<Row>& rows) {
  size_t columns = 0;
  for (const auto& row : rows) columns = std::max(columns, row.size());
  return to_markdown(CellTable::from_rows({}, rows, columns));
}

}  // namespace sorvane::platform::dataframe
