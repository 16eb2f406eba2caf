#include "platform/dataframe/frame_text.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <unordered_map>

#include "platform/dataframe/table_too_large_error.hpp"
#include "base/python_text.hpp"
#include "base/utf8.hpp"

namespace sorvane::platform::dataframe {

namespace {

using base::strip_space;

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

size_t digits_at(std::string_view text, size_t pos) {
  size_t end = pos;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  return end - pos;
}

bool lower_equals(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() && std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// Text that parses as an integer, as the table writer's column typing tests it.
bool looks_integer(std::string_view text) {
  text = trim_ascii(text);
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  return !text.empty() && digits_at(text, 0) == text.size();
}

// Text that parses as a real; infinities and nan count only as "inf", "-inf" or "nan" exactly
// (any case), as the table writer's column typing has it.
bool looks_number(std::string_view text) {
  const std::string_view trimmed = trim_ascii(text);
  std::string_view body = trimmed;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  if (lower_equals(body, "nan") || lower_equals(body, "inf") || lower_equals(body, "infinity"))
    return lower_equals(text, "inf") || lower_equals(text, "-inf") || lower_equals(text, "nan");
  size_t pos = 0;
  const size_t whole = digits_at(body, pos);
  pos += whole;
  size_t fraction = 0;
  if (pos < body.size() && body[pos] == '.') {
    fraction = digits_at(body, pos + 1);
    pos += 1 + fraction;
  }
  if (whole + fraction == 0) return false;
  if (pos < body.size() && (body[pos] == 'e' || body[pos] == 'E')) {
    ++pos;
    if (pos < body.size() && (body[pos] == '+' || body[pos] == '-')) ++pos;
    const size_t exponent = digits_at(body, pos);
    if (exponent == 0) return false;
    pos += exponent;
  }
  return pos == body.size();
}

// Characters after the decimal point (or exponent mark) of a real; -1 for integers and texts.
long long after_point(std::string_view text) {
  if (!looks_number(text) || looks_integer(text)) return -1;
  size_t pos = text.rfind('.');
  if (pos == std::string_view::npos) {
    for (size_t i = text.size(); i-- > 0;)
      if (text[i] == 'e' || text[i] == 'E') {
        pos = i;
        break;
      }
  }
  return pos == std::string_view::npos ? -1 : static_cast<long long>(base::code_points(text.substr(pos + 1)));
}

// Line boundaries as the host's str.splitlines() knows them; returns the boundary's byte length
// at `pos` (0 when none starts there).
size_t line_break_at(std::string_view text, size_t pos) {
  const unsigned char c = static_cast<unsigned char>(text[pos]);
  if (c == '\r') return pos + 1 < text.size() && text[pos + 1] == '\n' ? 2 : 1;
  if (c == '\n' || c == 0x0b || c == 0x0c || c == 0x1c || c == 0x1d || c == 0x1e) return 1;
  if (c == 0xc2 && pos + 1 < text.size() && static_cast<unsigned char>(text[pos + 1]) == 0x85) return 2;
  if (c == 0xe2 && pos + 2 < text.size() && static_cast<unsigned char>(text[pos + 1]) == 0x80 &&
      (static_cast<unsigned char>(text[pos + 2]) == 0xa8 || static_cast<unsigned char>(text[pos + 2]) == 0xa9))
    return 3;
  return 0;
}

// Whether a line boundary may start with this byte: a control character, or the lead byte of
// U+0085 or of U+2028 and U+2029.
bool may_start_line_break(unsigned char byte) { return byte < 0x20 || byte == 0xc2 || byte == 0xe2; }

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t pos = 0; pos < text.size();) {
    if (!may_start_line_break(static_cast<unsigned char>(text[pos]))) {
      ++pos;
      continue;
    }
    const size_t length = line_break_at(text, pos);
    if (length == 0) {
      ++pos;
      continue;
    }
    lines.push_back(text.substr(start, pos - start));
    pos += length;
    start = pos;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Pieces between single CR or LF characters (a CRLF gives an empty piece between them).
std::vector<std::string_view> split_cr_lf(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t pos = 0; pos < text.size(); ++pos)
    if (text[pos] == '\r' || text[pos] == '\n') {
      pieces.push_back(text.substr(start, pos - start));
      start = pos + 1;
    }
  pieces.push_back(text.substr(start));
  return pieces;
}

bool has_cr_lf(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

std::vector<std::string> labels_of(const CellTable& table) {
  if (table.has_labels()) return table.labels();
  std::vector<std::string> labels;
  for (size_t c = 0; c < table.columns(); ++c) labels.push_back(std::to_string(c));
  return labels;
}

// ---- markdown -------------------------------------------------------------------------------

enum class Align { Left, Decimal };

struct MarkdownColumn {
  std::string header;
  Align align = Align::Left;
  size_t width = 0;
  // Tables on single lines: each cell's text (stripped when aligned left), its width and the
  // spaces after it that line reals up on the decimal point.
  std::vector<std::string_view> texts;
  std::vector<uint32_t> text_widths;
  std::vector<uint32_t> trailing;
  // Multi-line tables: each cell with every line padded to the column width.
  std::vector<std::string> cells;
};

// Width of a cell: its widest line when the table spans lines, else its length.
size_t cell_width(std::string_view text, bool multiline) {
  if (!multiline) return base::code_points(text);
  size_t width = 0;
  for (std::string_view piece : split_cr_lf(text)) width = std::max(width, base::code_points(piece));
  return width;
}

// Width of a cell of a multi-line table once `spaces` spaces follow it.
size_t padded_cell_width(std::string_view text, size_t spaces) {
  const auto pieces = split_cr_lf(text);
  size_t width = 0;
  for (size_t i = 0; i < pieces.size(); ++i)
    width = std::max(width, base::code_points(pieces[i]) + (i + 1 == pieces.size() ? spaces : 0));
  return width;
}

// Whether the text's last line ends in a line break (so text after it would start a new line).
bool line_ends_with_break(std::string_view text) {
  if (text.empty()) return false;
  for (size_t back = 1; back <= std::min<size_t>(3, text.size()); ++back)
    if (line_break_at(text, text.size() - back) == back) return true;
  return false;
}

void pad_to(std::string& out, std::string_view text, size_t width, bool left) {
  const size_t length = base::code_points(text);
  const size_t pad = width > length ? width - length : 0;
  if (!left) out.append(pad, ' ');
  out.append(text);
  if (left) out.append(pad, ' ');
}

// Lays out one column: type, alignment and padded cells.
MarkdownColumn layout_column(std::string header, std::vector<std::string_view> cells, bool multiline) {
  MarkdownColumn column;
  column.header = std::move(header);
  // Column type: texts make it a text column; "True"/"False" alone make it boolean (aligned as
  // text); otherwise numbers align on their decimal point.
  bool numeric = !cells.empty();
  bool any_number = false;
  for (std::string_view cell : cells) {
    if (cell == "True" || cell == "False") continue;
    if (!looks_number(cell)) {
      numeric = false;
      break;
    }
    any_number = true;
  }
  column.align = numeric && any_number ? Align::Decimal : Align::Left;

  // Widths and paddings only: single-line tables are written straight from the table, and
  // multi-line ones padded only once the table is known to fit.
  const bool left = column.align == Align::Left;
  long long most = -1;
  std::vector<long long> decimals;
  if (!left) {
    decimals.reserve(cells.size());
    for (std::string_view cell : cells) {
      decimals.push_back(after_point(cell));
      most = std::max(most, decimals.back());
    }
  }
  size_t width = cell_width(column.header, multiline) + 2;
  column.texts.reserve(cells.size());
  column.text_widths.reserve(cells.size());
  column.trailing.reserve(cells.size());
  for (size_t i = 0; i < cells.size(); ++i) {
    const std::string_view text = left ? strip_space(cells[i]) : cells[i];
    const size_t trailing = left ? 0 : static_cast<size_t>(most - decimals[i]);
    const size_t text_width = multiline ? padded_cell_width(text, trailing) : base::code_points(text);
    column.texts.push_back(text);
    column.text_widths.push_back(static_cast<uint32_t>(std::min<size_t>(text_width, UINT32_MAX)));
    column.trailing.push_back(static_cast<uint32_t>(trailing));
    width = std::max(width, multiline ? text_width : text_width + trailing);
  }
  column.width = width;
  return column;
}

// Multi-line tables: each cell with its trailing spaces, every line padded to the column width.
void pad_cells(MarkdownColumn& column) {
  const bool left = column.align == Align::Left;
  column.cells.reserve(column.texts.size());
  for (size_t i = 0; i < column.texts.size(); ++i) {
    std::string s(column.texts[i]);
    s.append(column.trailing[i], ' ');
    std::string padded;
    const auto lines = split_lines(s);
    for (size_t l = 0; l < lines.size(); ++l) {
      if (l) padded += '\n';
      pad_to(padded, lines[l], column.width, left);
    }
    column.cells.push_back(std::move(padded));
  }
}

// Bytes of a row line: "|" and each column's width between " " and " |".
uint64_t line_frame(const std::vector<MarkdownColumn>& columns) {
  uint64_t bytes = 1;
  for (const auto& column : columns) bytes += column.width + 3;
  return bytes;
}

// Bytes and lines of the header row as append_row writes it.
std::pair<uint64_t, uint64_t> header_size(const std::vector<std::string>& headers, const std::vector<size_t>& widths,
                                          bool multiline) {
  if (!multiline) {
    uint64_t bytes = 1;
    for (const auto& header : headers) bytes += header.size() + 3;
    return {bytes, 1};
  }
  std::vector<std::vector<std::string_view>> lines;
  size_t height = 1;
  for (const auto& header : headers) {
    lines.push_back(split_lines(header));
    height = std::max(height, lines.back().size());
  }
  uint64_t bytes = 0;
  for (size_t line = 0; line < height; ++line) {
    bytes += 1;
    for (size_t c = 0; c < headers.size(); ++c) bytes += 3 + (line < lines[c].size() ? lines[c][line].size() : widths[c]);
  }
  return {bytes, height};
}

// Bytes of the whole markdown text, found before any cell is padded or written.
uint64_t markdown_bytes(const std::vector<MarkdownColumn>& columns, const std::vector<std::string>& headers,
                        const std::vector<size_t>& widths, size_t rows, bool multiline) {
  const auto [header_bytes, header_lines] = header_size(headers, widths, multiline);
  const uint64_t frame = line_frame(columns);
  uint64_t lines = header_lines + 1;
  uint64_t extra = 0;
  if (!multiline) {
    lines += rows;
    // A single-line cell's width is its code points: the rest of its bytes continue them.
    for (const auto& column : columns)
      for (size_t r = 0; r < rows; ++r) extra += column.texts[r].size() - column.text_widths[r];
  } else {
    for (size_t r = 0; r < rows; ++r) {
      // A row takes as many lines as its tallest cell, and at least one; line breaks are not
      // written, so only the characters of each line count.
      size_t height = 1;
      for (const auto& column : columns) {
        std::string_view text = column.texts[r];
        const auto pieces = split_lines(text);
        // Spaces after a text that ends in a line break start a line of their own.
        const bool spaces_line = column.trailing[r] > 0 && (pieces.empty() || line_ends_with_break(text));
        height = std::max(height, pieces.size() + (spaces_line ? 1 : 0));
        for (std::string_view piece : pieces) extra += base::continuation_bytes(piece);
      }
      lines += height;
    }
  }
  const uint64_t body_lines = lines - header_lines;
  if (frame > (UINT64_MAX / 2) / std::max<uint64_t>(body_lines, 1)) return UINT64_MAX;
  return header_bytes + body_lines * frame + extra + (lines - 1);
}

std::string header_cell(const MarkdownColumn& column, bool multiline, bool left) {
  std::string out;
  if (!multiline) {
    pad_to(out, column.header, column.width, left);
    return out;
  }
  const auto pieces = split_cr_lf(column.header);
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += '\n';
    pad_to(out, pieces[i], column.width, left);
  }
  return out;
}

// One table row; in multi-line tables a row takes as many lines as its tallest cell.
void append_row(std::string& out, const std::vector<std::string_view>& cells, const std::vector<size_t>& widths,
                bool multiline) {
  if (!multiline) {
    if (!out.empty()) out += '\n';
    out += '|';
    for (std::string_view cell : cells) ((out += ' ') += cell) += " |";
    return;
  }
  std::vector<std::vector<std::string_view>> lines;
  size_t height = 0;
  for (std::string_view cell : cells) {
    lines.push_back(split_lines(cell));
    height = std::max(height, lines.back().size());
  }
  // A row whose cells are all empty still takes one line, so it is not lost.
  height = std::max<size_t>(height, 1);
  for (size_t line = 0; line < height; ++line) {
    if (!out.empty()) out += '\n';
    out += '|';
    for (size_t c = 0; c < cells.size(); ++c) {
      out += ' ';
      if (line < lines[c].size()) out += lines[c][line];
      else out.append(widths[c], ' ');
      out += " |";
    }
  }
}

}  // namespace

CellTable make_frame(std::vector<std::string> labels, const std::vector<std::vector<std::string>>& rows) {
  size_t columns = labels.size();
  for (const auto& row : rows) columns = std::max(columns, row.size());
  if (!labels.empty())
    for (size_t c = labels.size(); c < columns; ++c) labels.push_back(std::to_string(c));
  return CellTable::from_rows(std::move(labels), rows, columns);
}

std::string frame_to_markdown(const CellTable& table, bool index, uint64_t max_bytes) {
  const size_t rows = table.rows();
  const std::vector<std::string> labels = labels_of(table);
  if (rows == 0 && labels.empty()) return "";
  if (labels.empty()) {
    // Rows without columns: the writer shows just the index column, under no header line.
    if (!index) return "";
    const size_t width = std::to_string(rows - 1).size();
    std::string out = "|" + std::string(width + 1, '-') + ":|";
    for (size_t r = 0; r < rows; ++r) {
      const std::string position = std::to_string(r);
      out += "\n| " + std::string(width - position.size(), ' ') + position + " |";
    }
    return out;
  }

  bool multiline = false;
  for (const auto& label : labels) multiline = multiline || has_cr_lf(label);
  for (size_t r = 0; r < rows && !multiline; ++r)
    for (size_t c = 0; c < table.columns() && !multiline; ++c) multiline = has_cr_lf(table.cell(r, c));

  std::vector<MarkdownColumn> columns;
  const bool with_index = index && rows > 0;  // a frame without rows shows no index column
  std::vector<std::string> positions;
  if (with_index) {
    for (size_t r = 0; r < rows; ++r) positions.push_back(std::to_string(r));
    columns.push_back(layout_column("", std::vector<std::string_view>(positions.begin(), positions.end()), multiline));
  }
  for (size_t c = 0; c < table.columns(); ++c) {
    std::vector<std::string_view> cells;
    cells.reserve(rows);
    for (size_t r = 0; r < rows; ++r) cells.push_back(table.cell(r, c));
    columns.push_back(layout_column(labels[c], std::move(cells), multiline));
  }

  std::vector<size_t> widths;
  for (const auto& column : columns) widths.push_back(column.width);
  std::string out;
  std::vector<std::string> headers;
  for (const auto& column : columns) headers.push_back(header_cell(column, multiline, rows == 0 || column.align == Align::Left));
  const uint64_t size = markdown_bytes(columns, headers, widths, rows, multiline);
  check_table_text_size(size, max_bytes);
  out.reserve(size);
  if (multiline)
    for (auto& column : columns) pad_cells(column);
  append_row(out, std::vector<std::string_view>(headers.begin(), headers.end()), widths, multiline);
  out += "\n|";
  for (const auto& column : columns) {
    if (rows == 0) out.append(column.width + 2, '-');
    else if (column.align == Align::Left) (out += ':').append(column.width + 1, '-');
    else out.append(column.width + 1, '-') += ':';
    out += '|';
  }
  if (!multiline) {
    for (size_t r = 0; r < rows; ++r) {
      out += "\n|";
      for (const auto& column : columns) {
        const size_t used = column.text_widths[r] + column.trailing[r];
        const size_t pad = column.width > used ? column.width - used : 0;
        out += ' ';
        if (column.align == Align::Left) {
          out += column.texts[r];
          out.append(pad, ' ');
        } else {
          out.append(pad, ' ');
          out += column.texts[r];
          out.append(column.trailing[r], ' ');
        }
        out += " |";
      }
    }
    return out;
  }
  std::vector<std::string_view> cells(columns.size());
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < columns.size(); ++c) cells[c] = columns[c].cells[r];
    append_row(out, cells, widths, multiline);
  }
  return out;
}

// ---- CSV ------------------------------------------------------------------------------------

namespace {

void append_csv_field(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void append_csv_line(std::string& out, const std::vector<std::string_view>& fields) {
  if (fields.size() == 1 && fields[0].empty()) {
    out += "\"\"\n";  // a lone empty field is quoted, or the line would read back as blank
    return;
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    append_csv_field(out, fields[i]);
  }
  out += '\n';
}

}  // namespace

std::string frame_to_csv(const CellTable& table, bool index) {
  const std::vector<std::string> labels = labels_of(table);
  std::string out;
  std::vector<std::string_view> fields;
  if (index) fields.emplace_back("");
  fields.insert(fields.end(), labels.begin(), labels.end());
  append_csv_line(out, fields);
  std::string position;
  for (size_t r = 0; r < table.rows(); ++r) {
    fields.clear();
    if (index) {
      position = std::to_string(r);
      fields.emplace_back(position);
    }
    for (size_t c = 0; c < table.columns(); ++c) fields.push_back(table.cell(r, c));
    append_csv_line(out, fields);
  }
  return out;
}

// ---- HTML -----------------------------------------------------------------------------------

namespace {

// A cell as the HTML export writes it: (for body cells) tab, CR and LF shown as \t, \r, \n;
// then &, < and > escaped; then stripped of white space.
void append_html_cell(std::string& out, const char* tag, std::string_view text, bool escape_breaks) {
  if (text.find_first_of("&<>\t\r\n") == std::string_view::npos) {
    // Nothing to escape: the stripped text goes in as it is.
    ((((out += "      <") += tag) += '>') += strip_space(text)) += "</";
    (out += tag) += ">\n";
    return;
  }
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '\t': escaped += escape_breaks ? "\\t" : "\t"; break;
      case '\r': escaped += escape_breaks ? "\\r" : "\r"; break;
      case '\n': escaped += escape_breaks ? "\\n" : "\n"; break;
      default: escaped += c;
    }
  }
  out += "      <";
  out += tag;
  out += '>';
  out += strip_space(escaped);
  out += "</";
  out += tag;
  out += ">\n";
}

}  // namespace

std::string frame_to_html(const CellTable& table, bool index) {
  const std::vector<std::string> labels = labels_of(table);
  std::string out;
  size_t text_size = 0;
  for (size_t r = 0; r < table.rows(); ++r)
    for (size_t c = 0; c < table.columns(); ++c) text_size += table.cell(r, c).size();
  out.reserve(text_size + (table.rows() + 1) * (table.columns() + 1) * 22 + table.rows() * 28 + 200);
  out += "<table border=\"1\" class=\"dataframe\">\n  <thead>\n    <tr style=\"text-align: right;\">\n";
  if (index) out += "      <th></th>\n";
  for (const auto& label : labels) append_html_cell(out, "th", label, false);
  out += "    </tr>\n  </thead>\n  <tbody>\n";
  for (size_t r = 0; r < table.rows(); ++r) {
    out += "    <tr>\n";
    if (index) append_html_cell(out, "th", std::to_string(r), false);
    for (size_t c = 0; c < table.columns(); ++c) append_html_cell(out, "td", table.cell(r, c), true);
    out += "    </tr>\n";
  }
  out += "  </tbody>\n</table>";
  return out;
}

// ---- records --------------------------------------------------------------------------------

std::vector<Record> frame_to_records(const CellTable& table, bool index) {
  // Equal labels make one key: the later cell wins, the key keeps its first place.
  std::vector<RecordScalar> keys;
  std::vector<size_t> slot_of_column;
  std::unordered_map<std::string, size_t> slot_of_label;
  for (size_t c = 0; c < table.columns(); ++c) {
    if (!table.has_labels()) {
      slot_of_column.push_back(keys.size());
      keys.emplace_back(static_cast<long long>(c));
      continue;
    }
    auto [it, added] = slot_of_label.emplace(table.labels()[c], keys.size());
    if (added) keys.emplace_back(table.labels()[c]);
    slot_of_column.push_back(it->second);
  }
  std::vector<Record> records;
  records.reserve(table.rows());
  for (size_t r = 0; r < table.rows(); ++r) {
    Record record;
    record.reserve(keys.size() + 1);
    for (const auto& key : keys) record.emplace_back(key, std::string());
    for (size_t c = 0; c < table.columns(); ++c) record[slot_of_column[c]].second = std::string(table.cell(r, c));
    if (index) {
      // "index" comes first; a column of that name gives its value but not its place.
      const RecordScalar index_key = std::string("index");
      RecordScalar value = static_cast<long long>(r);
      auto same = std::find_if(record.begin(), record.end(), [&](const auto& field) { return field.first == index_key; });
      if (same != record.end()) {
        value = same->second;
        record.erase(same);
      }
      record.insert(record.begin(), {index_key, std::move(value)});
    }
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace sorvane::platform::dataframe
