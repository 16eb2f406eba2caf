#pragma once
// A sheet as the loader hands it to a replaced step of its own: its title, each cell's own value
// and its merged areas, the way a spreadsheet reader shows them. Made only on the step-by-step
// load; the fused load works on the reader's grid of texts, in which merged areas are already
// filled in (each cell with the stored text of the top-left cell of the first area holding it,
// which the steps give too).

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "platform/ooxml/xlsx_workbook.hpp"

namespace sorvane::loader::xlsx {

using platform::ooxml::CellPosition;
using platform::ooxml::MergedArea;

class SheetCell;

// A cheap handle: copies share one sheet.
class Worksheet {
 public:
  // `texts` is the reader's grid with each cell's stored text (merged areas not filled in),
  // `merged_areas` the sheet's areas in its order.
  Worksheet(std::string title, platform::ooxml::Grid texts, std::vector<MergedArea> merged_areas);

  const std::string& title() const { return data_->title; }
  const std::vector<MergedArea>& merged_areas() const { return data_->merged_areas; }
  std::size_t row_count() const { return data_->texts.size(); }
  std::size_t column_count() const { return data_->texts.empty() ? 0 : data_->texts.front().size(); }

  // The cell at `at`; a place beyond the grid is an empty cell (a covered one when an area
  // reaches it).
  SheetCell cell(CellPosition at) const;
  // The cell named by a coordinate ("B3"); nullopt when the text names no cell.
  std::optional<SheetCell> cell(std::string_view coordinate) const;

 private:
  struct Data {
    std::string title;
    platform::ooxml::Grid texts;
    std::vector<MergedArea> merged_areas;
    std::vector<bool> covered;  // by row, then column, over the grid
  };
  std::shared_ptr<const Data> data_;

  friend class SheetCell;
};

// One cell of a sheet. A covered cell is one inside a merged area that is not the area's
// top-left cell: it holds no value of its own.
class SheetCell {
 public:
  const Worksheet& parent() const { return sheet_; }
  CellPosition position() const { return at_; }
  bool covered() const { return covered_; }
  // "B3".
  std::string coordinate() const;
  // Its text as the reader gives it; null when empty or covered.
  Json value() const;
  // The text stored for it, which a covered cell keeps but does not show; null when empty.
  Json stored_value() const;

 private:
  SheetCell(Worksheet sheet, CellPosition at, bool covered) : sheet_(std::move(sheet)), at_(at), covered_(covered) {}
  Worksheet sheet_;
  CellPosition at_;
  bool covered_ = false;

  friend class Worksheet;
};

}  // namespace sorvane::loader::xlsx
