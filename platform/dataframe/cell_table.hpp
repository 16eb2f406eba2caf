#pragma once
// A rectangular table of text cells, optionally with column labels: what a data frame of
// strings holds. The cells live in one buffer (no allocation per cell), row after row.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/interruption.hpp"

namespace sorvane::platform::dataframe {

class CellTable {
 public:
  CellTable() = default;

  // `ends[i]` is the end offset in `text` of cell i (cells numbered row by row); the table has
  // `ends.size() / columns` rows. Without columns the table has `rows` rows of no cells.
  CellTable(std::vector<std::string> labels, size_t columns, std::string text, std::vector<size_t> ends,
            size_t rows_without_columns = 0)
      : labels_(std::move(labels)),
        columns_(columns),
        rows_(columns ? ends.size() / columns : rows_without_columns),
        text_(std::move(text)),
        ends_(std::move(ends)) {}

  // `columns` cells per row: shorter rows are padded with "", longer ones cut.
  static CellTable from_rows(std::vector<std::string> labels, const std::vector<std::vector<std::string>>& rows,
                             size_t columns) {
    std::string text;
    std::vector<size_t> ends;
    ends.reserve(columns * rows.size());
    for (const auto& row : rows) {
      base::poll_stop();
      for (size_t c = 0; c < columns; ++c) {
        if (c < row.size()) text += row[c];
        ends.push_back(text.size());
      }
    }
    return CellTable(std::move(labels), columns, std::move(text), std::move(ends), rows.size());
  }

  size_t rows() const { return rows_; }
  size_t columns() const { return columns_; }
  // Column labels; empty when the table has none (its columns are then numbered).
  const std::vector<std::string>& labels() const { return labels_; }
  bool has_labels() const { return !labels_.empty(); }

  std::string_view cell(size_t row, size_t column) const {
    const size_t index = row * columns_ + column;
    const size_t begin = index == 0 ? 0 : ends_[index - 1];
    return std::string_view(text_).substr(begin, ends_[index] - begin);
  }

 private:
  std::vector<std::string> labels_;
  size_t columns_ = 0;
  size_t rows_ = 0;
  std::string text_;
  std::vector<size_t> ends_;
};

}  // namespace sorvane::platform::dataframe
