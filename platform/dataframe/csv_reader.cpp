#include "platform/dataframe/csv_reader.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/dataframe/text_decoder.hpp"
#include "base/codec_errors.hpp"
#include "base/errors.hpp"
#include "base/interruption.hpp"
#include "base/python_text.hpp"
#include "base/text_file.hpp"
#include "base/utf8.hpp"

namespace sorvane::platform::dataframe {

namespace {

std::string checked_separator(const std::string& separator) {
  char32_t code_point = 0;
  const size_t length = separator.empty() ? 0 : base::decode_utf8(separator, 0, code_point);
  if (length == 0 || length != separator.size())
    throw ValueError("sep must be a single character, got " + base::quoted_literal(separator));
  if (code_point == '"') throw ValueError("sep must not be the quote character '\"'");
  if (code_point == '\r' || code_point == '\n') throw ValueError("sep must not be a line break");
  return separator;
}

long long checked_header(const std::optional<long long>& header) {
  if (!header) return -1;
  if (*header < 0)
    throw ValueError("Passing negative integer to header is invalid. For no header, use header=None instead");
  return *header;
}

// One pass over the text, record by record, in place: the cells are written back into the
// text's own buffer (never ahead of what has been read, as unquoting only shortens), so no
// second copy of the data is made. `ends` receives each cell's end offset; the caller takes
// the cells over or rolls them back.
class RecordParser {
 public:
  RecordParser(std::string& text, size_t start, std::string_view separator)
      : text_(text), input_(text), separator_(separator), pos_(start) {
    special_['\r'] = special_['\n'] = true;
    special_[static_cast<unsigned char>(separator_[0])] = true;
    ends.reserve(estimated_cells());
  }

  // Parses the next record; false at the end of the input. `line` receives the line on which
  // the record starts (1-based, every LF, CRLF or CR counted, also inside quoted cells).
  bool next(size_t& line) {
    if (pos_ >= input_.size()) return false;
    line = line_;
    if (is_line_break(input_[pos_])) {  // an empty line: a record of no fields
      consume_line_break();
      return true;
    }
    for (;;) {
      if (pos_ < input_.size() && input_[pos_] == '"') quoted_field();
      else unquoted_field();
      ends.push_back(written_);
      if (pos_ >= input_.size()) return true;
      if (is_line_break(input_[pos_])) {
        consume_line_break();
        return true;
      }
      pos_ += separator_.size();  // the field stopped at a separator
    }
  }

  // End of the cells written so far; rolling back to an earlier end drops the later cells.
  size_t written() const { return written_; }
  void roll_back(size_t written) { written_ = written; }
  std::string_view cells(size_t begin, size_t end) const { return input_.substr(begin, end - begin); }

  // The buffer holding exactly the cells written (the parser is done with it).
  std::string take_cells() {
    text_.resize(written_);
    return std::move(text_);
  }

  std::vector<size_t> ends;

 private:
  // Cells of the whole input as its first 64 KiB suggest, with a margin, so that the offsets
  // are rarely copied while they grow.
  size_t estimated_cells() const {
    const std::string_view head = input_.substr(pos_, 1 << 16);
    if (head.empty()) return 0;
    size_t breaks = 1;
    for (char c : head) breaks += c == separator_[0] || c == '\n' || c == '\r';
    const double per_byte = static_cast<double>(breaks) / static_cast<double>(head.size());
    // Apart from padding, every cell but the last ends at a separator or line break.
    const size_t most = input_.size() - pos_ + 1;
    return std::min(most, static_cast<size_t>(per_byte * 1.1 * static_cast<double>(most))) + 16;
  }

  static bool is_line_break(char c) { return c == '\r' || c == '\n'; }

  bool separator_at(size_t pos) const {
    return separator_.size() == 1 ? input_[pos] == separator_[0] : input_.compare(pos, separator_.size(), separator_) == 0;
  }

  void consume_line_break() {
    if (input_[pos_] == '\r' && pos_ + 1 < input_.size() && input_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    ++line_;
  }

  // Moves the bytes at `from` to the write position (they are already read).
  void keep(size_t from, size_t length) {
    if (from != written_ && length > 0) std::memmove(text_.data() + written_, text_.data() + from, length);
    written_ += length;
  }

  void unquoted_field() {
    const size_t start = pos_;
    const size_t size = input_.size();
    size_t pos = pos_;
    while (pos < size) {
      const unsigned char c = static_cast<unsigned char>(input_[pos]);
      if (special_[c] && (is_line_break(static_cast<char>(c)) || separator_at(pos))) break;
      ++pos;
    }
    keep(start, pos - start);
    pos_ = pos;
  }

  void count_lines(std::string_view part) {
    for (size_t i = 0; i < part.size(); ++i) {
      if (part[i] == '\n') ++line_;
      else if (part[i] == '\r' && (i + 1 >= part.size() || part[i + 1] != '\n')) ++line_;
    }
  }

  void quoted_field() {
    const size_t opened = line_;
    ++pos_;  // the opening quote
    for (;;) {
      const size_t quote = input_.find('"', pos_);
      if (quote == std::string_view::npos)
        throw ValueError("unexpected end of data: the quoted field opened in line " + std::to_string(opened) +
                         " is not closed");
      count_lines(input_.substr(pos_, quote - pos_));  // a CR ending the part stands alone
      // A doubled quote keeps its first quote as text.
      const bool doubled = quote + 1 < input_.size() && input_[quote + 1] == '"';
      keep(pos_, quote - pos_ + (doubled ? 1 : 0));
      pos_ = quote + (doubled ? 2 : 1);
      if (!doubled) break;
    }
    if (pos_ < input_.size() && !is_line_break(input_[pos_]) && !separator_at(pos_))
      throw ValueError("'" + std::string(separator_) + "' expected after '\"' in line " + std::to_string(line_));
  }

  std::string& text_;
  std::string_view input_;  // the same buffer: read at pos_, written below it
  std::string_view separator_;
  std::array<bool, 256> special_{};
  size_t pos_;
  size_t written_ = 0;
  size_t line_ = 1;
};

// `input` names what is read, as "the CSV file '<path>'", in the refusal of a row that is too long.
CellTable parse_owned(std::string text, const CsvReadOptions& options, const std::string& input) {
  const std::string separator = checked_separator(options.separator);
  const long long header = checked_header(options.header);
  const size_t start = text.size() - base::strip_bom(text).size();
  RecordParser parser(text, start, separator);
  std::vector<size_t>& ends = parser.ends;

  std::vector<std::string> labels;
  size_t columns = 0;
  bool have_columns = false;
  size_t columns_line = 0;  // the line of the header row, or of the first row, that fixed `columns`
  long long seen = 0;  // records that are not blank
  size_t line = 0;
  for (;;) {
    base::poll_stop();
    const size_t first_cell = ends.size();
    const size_t first_byte = parser.written();
    if (!parser.next(line)) break;
    const size_t fields = ends.size() - first_cell;
    const auto roll_back = [&] {
      ends.resize(first_cell);
      parser.roll_back(first_byte);
    };
    if (fields == 0 || (fields == 1 && base::is_blank(parser.cells(first_byte, ends[first_cell])))) {
      roll_back();
      continue;
    }
    if (seen < header) {  // rows above the header row are dropped
      roll_back();
      ++seen;
      continue;
    }
    if (seen == header) {
      size_t begin = first_byte;
      for (size_t i = first_cell; i < ends.size(); ++i) {
        labels.emplace_back(parser.cells(begin, ends[i]));
        begin = ends[i];
      }
      roll_back();
      columns = fields;
      have_columns = true;
      columns_line = line;
      ++seen;
      continue;
    }
    if (!have_columns) {
      columns = fields;
      have_columns = true;
      columns_line = line;
    }
    if (fields > columns)
      throw ValueError("Cannot read " + input + ": line " + std::to_string(line) + " has " + std::to_string(fields) +
                       " fields where the " + (header >= 0 ? "header" : "first row") + " (line " +
                       std::to_string(columns_line) + ") has " + std::to_string(columns));
    for (size_t i = fields; i < columns; ++i) ends.push_back(parser.written());
    ++seen;
  }
  if (seen == 0) throw ValueError("No columns to parse from file");
  if (header >= seen)
    throw ValueError("Passed header=" + std::to_string(header) + ", but only " + std::to_string(seen) +
                     " lines in file");
  std::vector<size_t> cell_ends = std::move(ends);
  return CellTable(std::move(labels), columns, parser.take_cells(), std::move(cell_ends));
}

}  // namespace

CellTable parse_csv(std::string_view input, const CsvReadOptions& options) {
  return parse_owned(std::string(input), options, "the CSV text");
}

CellTable read_csv(const std::string& path, const CsvReadOptions& options) {
  checked_separator(options.separator);
  checked_header(options.header);
  TextDecoder decoder(options.encoding);
  std::string text = naming_undecodable_file(path, [&] { return decoder.decode_all(base::read_file_bytes(path)); });
  return parse_owned(std::move(text), options, "the CSV file " + base::quoted_literal(path));
}

}  // namespace sorvane::platform::dataframe
