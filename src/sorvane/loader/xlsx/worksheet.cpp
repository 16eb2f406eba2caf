/*
 * Works out once which grid places of a sheet are covered by merged areas, then hands out cells as
 * small handles onto that shared data. cell() looks a place up and fixes the result in the
 * SheetCell, whose value() and stored_value() read the text through the sheet it holds. Positions
 * count from 1, while the grid and the covered marks count from 0.
 */
#include "sorvane/loader/xlsx/worksheet.hpp"

#include <algorithm>
#include <utility>

#include "base/interruption.hpp"

namespace sorvane::loader::xlsx {

namespace {

bool covered_by_any(const std::vector<MergedArea>& areas, CellPosition at) {
  return std::any_of(areas.begin(), areas.end(),
                     [&](const MergedArea& area) { return area.contains(at) && !(area.first == at); });
}

}  // namespace

Worksheet::Worksheet(std::string title, platform::ooxml::Grid texts, std::vector<MergedArea> merged_areas) {
  auto data = std::make_shared<Data>();
  data->title = std::move(title);
  data->texts = std::move(texts);
  data->merged_areas = std::move(merged_areas);
  const std::size_t rows = data->texts.size();
  // The first row's width is taken for the whole grid, so the rows must be equally long.
  const std::size_t columns = rows == 0 ? 0 : data->texts.front().size();
  // Marked area by area, so the cost is the cells the areas cover inside the grid, which the
  // reader's limits bound.
  data->covered.assign(rows * columns, false);
  for (const MergedArea& area : data->merged_areas) {
    base::poll_stop();
    // Both ends are cut to the grid, since an area may reach past it. In a grid 4 columns wide, an
    // area over B2:C2 marks only C2, at index (2 - 1) * 4 + (3 - 1) = 6.
    for (std::size_t r = area.first.row; r <= std::min<std::size_t>(area.last.row, rows); ++r)
      for (std::size_t c = area.first.column; c <= std::min<std::size_t>(area.last.column, columns); ++c)
        if (r != area.first.row || c != area.first.column) data->covered[(r - 1) * columns + (c - 1)] = true;
  }
  data_ = std::move(data);
}

SheetCell Worksheet::cell(CellPosition at) const {
  const std::size_t columns = column_count();
  const bool inside = at.row >= 1 && at.row <= row_count() && at.column >= 1 && at.column <= columns;
  // There are no marks beyond the grid, so there the areas themselves are searched.
  const bool covered = inside ? data_->covered[(at.row - 1) * columns + (at.column - 1)]
                              : covered_by_any(data_->merged_areas, at);
  return SheetCell(*this, at, covered);
}

std::optional<SheetCell> Worksheet::cell(std::string_view coordinate) const {
  const auto at = platform::ooxml::parse_cell_reference(coordinate);
  if (!at) return std::nullopt;
  return cell(*at);
}

std::string SheetCell::coordinate() const {
  return platform::ooxml::column_letters(at_.column) + std::to_string(at_.row);
}

Json SheetCell::value() const { return covered_ ? Json() : stored_value(); }

Json SheetCell::stored_value() const {
  if (at_.row > sheet_.row_count() || at_.column > sheet_.column_count()) return nullptr;
  const std::string& text = sheet_.data_->texts[at_.row - 1][at_.column - 1];
  if (text.empty()) return nullptr;
  return text;
}

}  // namespace sorvane::loader::xlsx
