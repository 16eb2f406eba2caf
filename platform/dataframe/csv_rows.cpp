/*
 * Splits CSV text into rows of string cells with a state machine fed one byte at a time.
 * read_csv_rows pushes each byte through RowReader::character, which gathers a cell, then a row,
 * then the list of rows, and must call finish afterwards to flush what is still open. A CR is
 * ordinary text to the machine, so universal_newlines has to run first on text with other line
 * ends.
 */
#include "platform/dataframe/csv_rows.hpp"

#include "base/errors.hpp"

namespace sorvane::platform::dataframe {

namespace {

enum class State { StartRecord, StartField, InField, InQuotedField, QuoteInQuotedField };

class RowReader {
 public:
  std::vector<std::vector<std::string>> rows;

  void character(char c) {
    switch (state_) {
      case State::StartRecord:
        if (c == '\n') {  // a blank line: an empty row
          rows.emplace_back();
          return;
        }
        state_ = State::StartField;
        [[fallthrough]];
      case State::StartField:
        // Reached only after a comma, so "a," followed by LF gives two cells, the second empty.
        if (c == '\n') {
          save_field();
          end_record();
        } else if (c == '"') {
          state_ = State::InQuotedField;
        } else if (c == ',') {
          save_field();
        } else {
          add(c);
          state_ = State::InField;
        }
        return;
      case State::InField:
        if (c == '\n') {
          save_field();
          end_record();
        } else if (c == ',') {
          save_field();
          state_ = State::StartField;
        } else {
          add(c);
        }
        return;
      case State::InQuotedField:
        if (c == '"') state_ = State::QuoteInQuotedField;
        else add(c);
        return;
      // A quote seen inside quotes is undecided until the next byte: "a""b" gives a"b, while "a"b
      // gives ab.
      case State::QuoteInQuotedField:
        if (c == '"') {
          add(c);
          state_ = State::InQuotedField;
        } else if (c == ',') {
          save_field();
          state_ = State::StartField;
        } else if (c == '\n') {
          save_field();
          end_record();
        } else {
          add(c);
          state_ = State::InField;
        }
        return;
    }
  }

  // The end of the text: a record left open (a last line without LF, or a quoted cell that
  // never closed) still counts.
  void finish() {
    switch (state_) {
      // Text that ends in LF gets no extra row.
      case State::StartRecord: return;
      case State::StartField:
      case State::InField:
      case State::QuoteInQuotedField:
      case State::InQuotedField:
        save_field();
        end_record();
        return;
    }
  }

 private:
  // Counts characters, not bytes: a two-byte letter adds one, and the 131073rd character of a cell
  // throws.
  void add(char c) {
    // Only the first byte of a UTF-8 sequence starts a character.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++field_characters_ > CSV_FIELD_SIZE_LIMIT)
      throw ValueError("field larger than field limit (" + std::to_string(CSV_FIELD_SIZE_LIMIT) + ")");
    field_ += c;
  }
  void save_field() {
    fields_.push_back(std::move(field_));
    // A moved-from string has no guaranteed content, so it is emptied explicitly.
    field_.clear();
    field_characters_ = 0;
  }
  void end_record() {
    rows.push_back(std::move(fields_));
    fields_.clear();
    state_ = State::StartRecord;
  }

  State state_ = State::StartRecord;
  std::string field_;
  size_t field_characters_ = 0;
  std::vector<std::string> fields_;
};

}  // namespace

std::vector<std::vector<std::string>> read_csv_rows(std::string_view text) {
  RowReader reader;
  for (char c : text) reader.character(c);
  reader.finish();
  // The move is needed: rows is a member, so returning it plainly would copy every cell.
  return std::move(reader.rows);
}

std::string universal_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // A CR LF pair yields one LF, while two CRs yield two.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace sorvane::platform::dataframe
