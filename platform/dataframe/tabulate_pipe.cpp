/*
 * Writes headers and rows of text cells as a markdown pipe table, aligning each column by the type
 * of its cells. tabulate_pipe turns the rows into columns, types them and measures widths in code
 * points; from these the size functions add up the bytes of the finished text, and the limit is
 * checked on that sum before any body cell is padded. Without CR or LF in the input the table goes
 * straight into one string; otherwise cells are split and a row can span several lines. Size
 * functions and writers count the same lines, so they must change together.
 */
#include "platform/dataframe/tabulate_pipe.hpp"

#include <algorithm>
#include <cctype>

#include "platform/dataframe/table_too_large_error.hpp"
#include "base/python_text.hpp"
#include "base/utf8.hpp"

namespace sorvane::platform::dataframe {

namespace {

// Added to a header's width to give the least width of its column: a header of 3 characters makes
// the column at least 5 wide, before the space on either side.
constexpr size_t kMinPadding = 2;

// The order of the values matters: a column's type is the maximum over its cells, so one Text cell
// outweighs any number of numeric ones, and None never raises the result.
enum class ColumnType { None = 0, Bool = 1, Int = 2, Float = 3, Text = 5 };
// None leaves a plain dash run in the separator line, without a colon.
enum class Align { Left, Decimal, None };

// Python's str.strip().
std::string_view strip(std::string_view text) {
  size_t start = 0;
  char32_t cp;
  while (start < text.size()) {
    const size_t length = base::decode_utf8(text, start, cp);
    // A length of 0 must end the scan, since start would otherwise never advance.
    if (length == 0 || !base::is_space(cp)) break;
    start += length;
  }
  size_t end = text.size();
  while (end > start) {
    // Steps back over continuation bytes, at most to four bytes from the end, to find where the
    // last character begins.
    size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xc0) == 0x80 && end - begin < 4) --begin;
    const size_t length = base::decode_utf8(text, begin, cp);
    // The decoded length must reach exactly to end; otherwise the bytes are not one whole
    // character and stay in the text.
    if (length != end - begin || !base::is_space(cp)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

// Digits with single underscores between them, as the host's int() and float() accept them.
size_t digit_run(std::string_view text, size_t pos) {
  // The length returned includes the underscores: "1_000" gives 5, while "1__0" and "1_" give 1
  // and "_1" gives 0, so callers comparing it with the text's size reject misplaced underscores.
  size_t end = pos;
  while (end < text.size()) {
    if (std::isdigit(static_cast<unsigned char>(text[end]))) {
      ++end;
    } else if (text[end] == '_' && end > pos && end + 1 < text.size() &&
               std::isdigit(static_cast<unsigned char>(text[end + 1]))) {
      ++end;
    } else {
      break;
    }
  }
  return end - pos;
}

// A lone sign is refused because nothing is left once it is removed; " +1_000 " passes.
bool is_int(std::string_view text) {
  text = strip(text);
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  return !text.empty() && digit_run(text, 0) == text.size();
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// float(text) succeeds; `special` tells inf and nan apart.
bool float_convertible(std::string_view text, bool& special) {
  // Reads sign, digits, point, digits and exponent in turn, and succeeds only if that uses up the
  // whole text. "1.5e3" moves pos through 1, 3 and 5, which is its size.
  special = false;
  text = strip(text);
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  if (iequals(text, "inf") || iequals(text, "infinity") || iequals(text, "nan")) {
    special = true;
    return true;
  }
  size_t pos = digit_run(text, 0);
  const size_t whole = pos;
  size_t fraction = 0;
  if (pos < text.size() && text[pos] == '.') {
    fraction = digit_run(text, pos + 1);
    pos += 1 + fraction;
  }
  // One side of the point may be empty, as in "1." or ".5", but not both.
  if (whole + fraction == 0) return false;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    const size_t exponent = digit_run(text, pos);
    // An exponent mark needs at least one digit after it, so "1e" and "1e+" are not numbers.
    if (exponent == 0) return false;
    pos += exponent;
  }
  return pos == text.size();
}

// Narrower than float_convertible for the special values: the unstripped text must be inf, -inf or
// nan in any case. "infinity", "+inf" and " nan" therefore count as text and make their column
// left-aligned.
bool is_number(std::string_view text) {
  bool special = false;
  if (!float_convertible(text, special)) return false;
  if (!special) return true;
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower == "inf" || lower == "-inf" || lower == "nan";
}

// The type of a cell; null for a cell missing from a short row.
ColumnType cell_type(const std::string* cell) {
  if (!cell) return ColumnType::None;
  // The match is exact, so "true" is text.
  if (*cell == "True" || *cell == "False") return ColumnType::Bool;
  // Integers have to be tested first, because is_number accepts them too.
  if (is_int(*cell)) return ColumnType::Int;
  if (is_number(*cell)) return ColumnType::Float;
  return ColumnType::Text;
}

int after_point(std::string_view text) {
  // An integer gives -1 rather than 0, so the padding derived from it also covers the point the
  // integer lacks.
  if (!is_number(text) || is_int(text)) return -1;
  // Everything after the last point counts, an exponent included: "3.14" gives 2 and "1.5e3" gives
  // 3. Without a point the count starts after the exponent mark, so "1e5" gives 1; nan and inf
  // have neither and give -1.
  size_t pos = text.rfind('.');
  if (pos == std::string_view::npos) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // Lowering bytes one for one keeps the length, so a position found in the copy also holds in
    // text.
    pos = lower.rfind('e');
  }
  return pos == std::string_view::npos ? -1 : static_cast<int>(base::code_points(text) - base::code_points(text.substr(0, pos)) - 1);
}

// Lines as str.splitlines() cuts them.
std::vector<std::string> splitlines(std::string_view text) {
  // A break at the end opens no further line: "a\n" gives one line and an empty text gives none.
  // Rows are cut with this function, so it decides how many table lines a cell takes.
  std::vector<std::string> lines;
  size_t start = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp;
    size_t length = base::decode_utf8(text, pos, cp);
    // Bytes that do not decode are passed one at a time as an ordinary character, which keeps pos
    // moving.
    if (length == 0) length = 1, cp = 0xfffd;
    const bool breaks = cp == '\n' || cp == '\r' || cp == 0x0b || cp == 0x0c || cp == 0x1c || cp == 0x1d ||
                        cp == 0x1e || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
    if (!breaks) {
      pos += length;
      continue;
    }
    lines.emplace_back(text.substr(start, pos - start));
    pos += length;
    if (cp == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    start = pos;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

// Lines as re.split("\r|\n|\r\n") cuts them ("\r\n" gives an empty line between).
std::vector<std::string> split_cr_lf(std::string_view text) {
  // Unlike splitlines, this returns at least one piece, and a break at the end adds an empty one:
  // "a\n" gives "a" and "". It serves for measuring widths and for aligning headers.
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\r' || text[i] == '\n') {
      lines.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  lines.emplace_back(text.substr(start));
  return lines;
}

// The width of a multi-line text is that of its widest line, in code points.
size_t text_width(std::string_view text, bool multiline) {
  if (!multiline) return base::code_points(text);
  size_t width = 0;
  for (const auto& line : split_cr_lf(text)) width = std::max(width, base::code_points(line));
  return width;
}

std::string pad_left(size_t width, std::string_view text) {
  // Widths are in characters, so the spaces are counted from code points and not from size(). A
  // text already at or over the width is returned unchanged.
  const size_t length = base::code_points(text);
  std::string out(length < width ? width - length : 0, ' ');
  out += text;
  return out;
}

std::string pad_right(size_t width, std::string_view text) {
  std::string out(text);
  const size_t length = base::code_points(text);
  if (length < width) out.append(width - length, ' ');
  return out;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string align_header(const std::string& header, Align align, size_t width, bool multiline) {
  if (multiline) {
    std::vector<std::string> lines;
    // Each line is padded by itself, with multiline off so the recursion ends after one level.
    // Left-aligned to 5, "a\nbc" becomes "a" with four spaces over "bc" with three.
    for (const auto& line : split_cr_lf(header)) lines.push_back(align_header(line, align, width, false));
    return join_lines(lines);
  }
  if (align == Align::Left) return pad_right(width, header);
  if (align == Align::None) return header;
  // Decimal headers are padded on the left, which puts them at the right edge above their numbers.
  return pad_left(width, header);
}

// Adds only the bars; the cells must already carry their padding and the space on either side.
std::string build_row(const std::vector<std::string>& padded_cells) {
  std::string out = "|";
  for (size_t i = 0; i < padded_cells.size(); ++i) {
    if (i) out += '|';
    out += padded_cells[i];
  }
  out += '|';
  return out;
}

// The lines of a row of multi-line cells: a short cell is filled with blank lines of its width.
void append_multiline_row(std::vector<std::string>& lines, const std::vector<std::string>& cells,
                          const std::vector<size_t>& padded_widths) {
  std::vector<std::vector<std::string>> cell_lines;
  size_t count = 0;
  for (const auto& cell : cells) {
    // The cells come in with every line padded to its column, so the lines split off here need no
    // further padding. The row takes as many table lines as its tallest cell has.
    cell_lines.push_back(splitlines(cell));
    count = std::max(count, cell_lines.back().size());
  }
  for (size_t c = 0; c < cell_lines.size(); ++c)
    while (cell_lines[c].size() < count) cell_lines[c].emplace_back(padded_widths[c] - 2, ' ');
  for (size_t i = 0; i < count; ++i) {
    std::vector<std::string> padded;
    // These two spaces are the ones padded_widths includes, which is why the blank filler lines
    // above are 2 narrower than the padded width.
    for (auto& lines_of_cell : cell_lines) padded.push_back(" " + lines_of_cell[i] + " ");
    lines.push_back(build_row(padded));
  }
}

// ---- sizes ----------------------------------------------------------------------------------

// Bytes and lines of a part of the table; lines are joined by line feeds.
class TextSize {
 public:
  void add_line(std::uint64_t bytes) {
    bytes_ = saturating_add(bytes_, bytes);
    ++lines_;
  }
  // `count` lines of `bytes` each, and `extra` bytes more among them.
  void add_lines(std::uint64_t count, std::uint64_t bytes, std::uint64_t extra) {
    // The division tests for overflow before multiplying, and count is checked first because it is
    // the divisor.
    const std::uint64_t all = count != 0 && bytes > UINT64_MAX / count ? UINT64_MAX : count * bytes;
    bytes_ = saturating_add(saturating_add(bytes_, all), extra);
    lines_ += count;
  }
  void add(const TextSize& other) {
    bytes_ = saturating_add(bytes_, other.bytes_);
    lines_ += other.lines_;
  }
  // Joining needs one line feed fewer than there are lines: three lines of 10 bytes take 32. With
  // no lines the subtraction would wrap, hence the separate case.
  std::uint64_t bytes() const { return lines_ == 0 ? bytes_ : saturating_add(bytes_, lines_ - 1); }

 private:
  // Sums stop at UINT64_MAX instead of wrapping round to a small number that would pass the limit.
  static std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
  std::uint64_t bytes_ = 0;
  std::uint64_t lines_ = 0;
};

// Width of a cell once `spaces` spaces follow it.
size_t padded_width(std::string_view text, size_t spaces, bool multiline) {
  if (!multiline) return base::code_points(text) + spaces;
  const auto pieces = split_cr_lf(text);
  size_t width = 0;
  // The spaces follow only the last piece: "ab\nc" with 3 spaces is max(2, 1 + 3) = 4 wide.
  for (size_t i = 0; i < pieces.size(); ++i) width = std::max(width, base::code_points(pieces[i]) + (i + 1 == pieces.size() ? spaces : 0));
  return width;
}

// A row line: "|", each cell between a space and a space, "|" between cells, "|".
std::uint64_t line_frame(const std::vector<size_t>& padded_widths) {
  // Two outer bars and one between neighbours; the widths already hold the cells' surrounding
  // spaces. Padded widths 5 and 7 give 2 + 1 + 12 = 15 bytes.
  std::uint64_t bytes = 2 + (padded_widths.empty() ? 0 : padded_widths.size() - 1);
  for (const size_t w : padded_widths) bytes += w;
  return bytes;
}

TextSize separator_size(const std::vector<size_t>& padded_widths) {
  TextSize size;
  // A colon takes the place of a dash, so each run is exactly its padded width whatever the
  // alignment.
  size.add_line(line_frame(padded_widths));
  return size;
}

// A row of cells written as they are (the aligned headers).
TextSize row_size(const std::vector<std::string>& cells, const std::vector<size_t>& padded_widths, bool multiline) {
  TextSize size;
  if (!multiline) {
    std::uint64_t bytes = 2 + (cells.empty() ? 0 : cells.size() - 1);
    // The headers are already padded, so size() counts both their spaces and the extra bytes of
    // non-ASCII characters; 2 is for the spaces around the cell.
    for (const auto& cell : cells) bytes += cell.size() + 2;
    size.add_line(bytes);
    return size;
  }
  std::vector<std::vector<std::string>> pieces;
  size_t height = 0;
  for (const auto& cell : cells) {
    // Uses splitlines, as append_multiline_row does, so that both find the same number of lines.
    pieces.push_back(splitlines(cell));
    height = std::max(height, pieces.back().size());
  }
  for (size_t line = 0; line < height; ++line) {
    std::uint64_t bytes = 2 + (cells.empty() ? 0 : cells.size() - 1);
    for (size_t c = 0; c < cells.size(); ++c)
      bytes += 2 + (line < pieces[c].size() ? pieces[c][line].size() : padded_widths[c] - 2);
    size.add_line(bytes);
  }
  return size;
}

// A body row of a multi-line table whose cells, each followed by `spaces[c]` spaces, are padded
// to their columns: every line takes the frame's bytes plus the continuation bytes of the text
// on it.
TextSize multiline_row_size(const std::vector<std::string_view>& cells, const std::vector<size_t>& spaces,
                            const std::vector<size_t>& padded_widths) {
  TextSize size;
  // Counts one byte per character, as if the row were plain ASCII; the extra bytes are gathered
  // separately.
  const std::uint64_t frame = line_frame(padded_widths);
  size_t height = 0;
  std::uint64_t extra = 0;
  for (size_t c = 0; c < cells.size(); ++c) {
    std::string text(cells[c]);
    text.append(std::min<size_t>(spaces[c], 1), ' ');  // one space shows whether spaces start a line of their own
    const auto pieces = splitlines(text);
    height = std::max(height, pieces.size());
    // Summed over the pieces rather than the whole text, because the bytes of a line break are not
    // written to the table.
    for (const auto& piece : pieces) extra += base::continuation_bytes(piece);
  }
  // The continuation bytes sit on lines already framed; a row of empty cells takes no line.
  for (size_t line = 0; line < height; ++line) size.add_line(frame + (line == 0 ? extra : 0));
  return size;
}

// "|:---|---:|": the line under the headers, one dash run per column marked by its alignment.
std::string separator_line(const std::vector<size_t>& padded_widths, const std::vector<Align>& line_aligns) {
  std::string out = "|";
  for (size_t c = 0; c < padded_widths.size(); ++c) {
    if (c) out += '|';
    const size_t w = padded_widths[c];
    // Columns beyond the given alignments get plain dashes.
    const Align align = c < line_aligns.size() ? line_aligns[c] : Align::None;
    // Every branch yields w characters, as separator_size expects: for w = 5, "----:", ":----" or
    // "-----".
    if (align == Align::Decimal) out.append(w - 1, '-') += ':';
    else if (align == Align::Left) (out += ':').append(w - 1, '-');
    else out.append(w, '-');
  }
  return out + "|";
}

// A table of one line per row, written straight into its text: each cell, followed by its
// trailing spaces, is padded to its column on the side its alignment leaves free.
std::string write_single_line_table(const std::vector<std::string>& aligned_headers,
                                    const std::vector<std::vector<std::string>>& columns,
                                    const std::vector<std::vector<size_t>>& trailing, const std::vector<Align>& aligns,
                                    const std::vector<size_t>& column_widths, const std::vector<size_t>& padded_widths,
                                    const std::vector<Align>& line_aligns, size_t row_count, size_t expected_bytes) {
  std::string out;
  // The size has been worked out already, so the text can be built without growing the string.
  out.reserve(expected_bytes);
  if (!aligned_headers.empty()) {
    out += '|';
    for (size_t c = 0; c < aligned_headers.size(); ++c) {
      if (c) out += '|';
      out += ' ';
      out += aligned_headers[c];
      out += ' ';
    }
    out += "|\n";
  }
  out += separator_line(padded_widths, line_aligns);
  const size_t shown = padded_widths.size();
  for (size_t r = 0; r < row_count; ++r) {
    out += "\n|";
    for (size_t c = 0; c < shown; ++c) {
      if (c) out += '|';
      const std::string& cell = columns[c][r];
      const size_t spaces = trailing[c][r];
      const size_t length = base::code_points(cell) + spaces;
      // "1.5" with one trailing space is 4 long, so in a column 8 wide it gets 4 spaces before it
      // and 1 after.
      const size_t pad = length < column_widths[c] ? column_widths[c] - length : 0;
      out += ' ';
      if (aligns[c] == Align::Left) {
        out += cell;
        out.append(spaces + pad, ' ');
      } else {
        out.append(pad, ' ');
        out += cell;
        // The trailing spaces stay to the right of the number; moved into the left padding, they
        // would no longer line up the decimal points.
        out.append(spaces, ' ');
      }
      out += ' ';
    }
    out += '|';
  }
  return out;
}

}  // namespace

std::string tabulate_pipe(const std::vector<std::string>& headers_in, std::span<const std::vector<std::string>> rows,
                          std::uint64_t max_bytes) {
  std::vector<std::string> headers = headers_in;
  // Missing headers are filled in from the front, so the given ones label the last columns of the
  // first row: "a" and "b" over three cells become "", "a" and "b".
  if (!rows.empty() && headers.size() < rows.front().size())
    headers.insert(headers.begin(), rows.front().size() - headers.size(), "");

  // A single CR or LF in any header or cell switches the whole table to the multi-line path.
  bool multiline = false;
  const auto has_break = [](const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; };
  for (const auto& header : headers) multiline = multiline || has_break(header);
  for (const auto& row : rows)
    for (const auto& cell : row) multiline = multiline || has_break(cell);

  size_t column_count = 0;
  for (const auto& row : rows) column_count = std::max(column_count, row.size());

  // Columns of the rows; cells missing in short rows are None (written as "").
  std::vector<std::vector<std::string>> columns(column_count);
  std::vector<Align> aligns(column_count, Align::Left);
  for (size_t c = 0; c < column_count; ++c) {
    // Starting at Bool leaves a column of missing cells left-aligned. Cells "1", "2.5" and a
    // missing one give Float, hence Decimal. A cell that is present but empty counts as Text and
    // turns the column to the left.
    ColumnType type = ColumnType::Bool;
    for (const auto& row : rows) type = std::max(type, cell_type(c < row.size() ? &row[c] : nullptr));
    aligns[c] = (type == ColumnType::Int || type == ColumnType::Float) ? Align::Decimal : Align::Left;
    columns[c].reserve(rows.size());
    for (const auto& row : rows) columns[c].push_back(c < row.size() ? row[c] : std::string());
  }

  // Stays 0 without headers, so the cells alone then set the widths.
  std::vector<size_t> minwidths(column_count, 0);
  if (!headers.empty())
    for (size_t c = 0; c < column_count && c < headers.size(); ++c) minwidths[c] = text_width(headers[c], multiline) + kMinPadding;

  // Texts aligned left are stripped; numbers get spaces after them that line them up on the
  // decimal point, counted here and added only once the table is known to fit.
  std::vector<std::vector<size_t>> trailing(column_count);
  std::vector<size_t> column_widths(column_count);
  for (size_t c = 0; c < column_count; ++c) {
    auto& strings = columns[c];
    if (aligns[c] == Align::Decimal) {
      // No count exceeds most, so the differences below are never negative. For "1", "2.25" and
      // "10.5" the counts are -1, 2 and 1, which gives 3, 0 and 1 spaces.
      int most = -1;
      std::vector<int> decimals;
      for (const auto& s : strings) most = std::max(most, decimals.emplace_back(after_point(s)));
      for (size_t i = 0; i < strings.size(); ++i) trailing[c].push_back(static_cast<size_t>(most - decimals[i]));
    } else {
      for (auto& s : strings) {
        const std::string_view kept = strip(s);
        // kept is a view into s, so its offset is taken before s changes. The tail is erased
        // first, because erasing the front would shift the position where the tail starts.
        const size_t start = static_cast<size_t>(kept.data() - s.data());
        s.erase(start + kept.size());
        s.erase(0, start);
      }
      trailing[c].assign(strings.size(), 0);
    }
    // Measured after stripping and with the trailing spaces included, because that is the text the
    // writers will pad.
    size_t width = minwidths[c];
    for (size_t i = 0; i < strings.size(); ++i) width = std::max(width, padded_width(strings[i], trailing[c][i], multiline));
    column_widths[c] = width;
  }

  std::vector<size_t> widths;
  std::vector<std::string> aligned_headers;
  std::vector<Align> line_aligns = aligns;
  if (!headers.empty()) {
    // With both headers and cells, the smaller count keeps each index within aligns and headers
    // alike.
    const size_t shown = column_count ? std::min(column_count, headers.size()) : headers.size();
    for (size_t c = 0; c < shown; ++c) {
      const Align align = column_count ? aligns[c] : Align::Left;
      const size_t width = column_count ? column_widths[c] : text_width(headers[c], multiline) + kMinPadding;
      widths.push_back(width);
      aligned_headers.push_back(align_header(headers[c], align, width, multiline));
    }
    // Headers alone have no cells to take an alignment from, so "ab" is written as "| ab   |" over
    // "|------|".
    if (!column_count) line_aligns.assign(shown, Align::None);
  } else {
    widths = column_widths;
  }
  if (aligned_headers.empty() && rows.empty()) return "";

  std::vector<size_t> padded_widths;
  // Adds the space on either side of a cell, which the dashes of the separator line span as well.
  for (size_t w : widths) padded_widths.push_back(w + 2);
  const size_t shown = widths.size();

  // The size of the table, line by line, before any cell is padded.
  TextSize size;
  if (!aligned_headers.empty()) size.add(row_size(aligned_headers, padded_widths, multiline));
  size.add(separator_size(padded_widths));
  if (!multiline) {
    // One line per row; cells add the bytes that continue their characters.
    std::uint64_t continuation = 0;
    // The frame counts each character as one byte, so the rest of its UTF-8 bytes are added here:
    // "é" adds 1.
    for (size_t c = 0; c < std::min(shown, column_count); ++c)
      for (const auto& cell : columns[c]) continuation += cell.size() - base::code_points(cell);
    size.add_lines(rows.size(), line_frame(padded_widths), continuation);
  } else {
    std::vector<std::string_view> cells(shown);
    std::vector<size_t> spaces(shown);
    for (size_t r = 0; r < rows.size(); ++r) {
      for (size_t c = 0; c < shown; ++c) {
        // These views point into columns, whose texts stay unchanged until the limit has been
        // checked.
        cells[c] = columns[c][r];
        spaces[c] = trailing[c][r];
      }
      size.add(multiline_row_size(cells, spaces, padded_widths));
    }
  }
  // Has to come before the writers: one wide cell widens its column in every row, so the padded
  // text can be far larger than the input.
  check_table_text_size(size.bytes(), max_bytes);
  if (!multiline) {
    return write_single_line_table(aligned_headers, columns, trailing, aligns, column_widths, padded_widths,
                                   line_aligns, rows.size(), static_cast<size_t>(size.bytes()));
  }

  // Multi-line cells: each line of a cell is padded to its column on its own.
  for (size_t c = 0; c < column_count; ++c) {
    auto& strings = columns[c];
    const size_t width = column_widths[c];
    for (size_t i = 0; i < strings.size(); ++i) {
      auto& s = strings[i];
      // Appended before splitting so that the spaces land on the cell's last line, where
      // padded_width counted them.
      s.append(trailing[c][i], ' ');
      std::vector<std::string> lines;
      for (const auto& line : splitlines(s))
        lines.push_back(aligns[c] == Align::Left ? pad_right(width, line) : pad_left(width, line));
      // The padded lines go back into one text, which append_multiline_row splits again when it
      // builds the row.
      s = join_lines(lines);
    }
  }

  // Headers, separator and rows are added in the order their sizes were summed, and the result
  // ends without a line feed.
  std::vector<std::string> lines;
  if (!aligned_headers.empty()) append_multiline_row(lines, aligned_headers, padded_widths);
  lines.push_back(separator_line(padded_widths, line_aligns));
  for (size_t r = 0; r < rows.size(); ++r) {
    std::vector<std::string> cells;
    for (size_t c = 0; c < shown; ++c) cells.push_back(columns[c][r]);
    append_multiline_row(lines, cells, padded_widths);
  }
  return join_lines(lines);
}

}  // namespace sorvane::platform::dataframe
