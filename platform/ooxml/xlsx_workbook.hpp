#pragma once
// The cells of an XLSX workbook as texts, sheet by sheet, with the values a data-only reader
// delivers: the cached result of a formula, numbers, booleans, error values, strings and
// dates written as text. A sheet's XML is streamed from the archive, never held whole.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ooxml/number_format.hpp"
#include "platform/ooxml/zip_package.hpp"

namespace sorvane::platform::ooxml {

using Grid = std::vector<std::vector<std::string>>;

inline constexpr std::uint32_t kMaxRows = 1'048'576;
inline constexpr std::uint32_t kMaxColumns = 16'384;

struct CellPosition {
  std::uint32_t row = 0;     // 1-based
  std::uint32_t column = 0;  // 1-based
  bool operator==(const CellPosition&) const = default;
};

// A merged area of a sheet: its top-left and bottom-right cells.
struct MergedArea {
  CellPosition first;
  CellPosition last;
  bool contains(CellPosition at) const {
    return at.row >= first.row && at.row <= last.row && at.column >= first.column && at.column <= last.column;
  }
  bool operator==(const MergedArea&) const = default;
};

// "B3" -> {3, 2} ("$B$3" and lower-case letters accepted); nullopt for anything that is not a
// reference inside A1:XFD1048576.
std::optional<CellPosition> parse_cell_reference(std::string_view reference);
// 1 -> "A", 28 -> "AB".
std::string column_letters(std::uint32_t column);

struct WorkbookLimits {
  PackageLimits package;
  // The largest grid (rows x columns) a sheet may span.
  std::uint64_t max_cells = 50'000'000;
  // A grid larger than this must be justified by the cells the sheet holds: it may span at
  // most `max_span_per_cell` grid cells per cell of the sheet. A sheet of a few cells far apart
  // is refused instead of being laid out as a dense grid of its extent.
  std::uint64_t sparse_span_floor = 1'000'000;
  std::uint64_t max_span_per_cell = 32;
  // Text of all cells of one sheet's grid together, each merged cell's value counted once per
  // grid cell that repeats it.
  std::uint64_t max_text_bytes = std::uint64_t{256} << 20;
  // Parts read into a document tree (workbook, relationships, content types) stay below this.
  std::uint64_t max_tree_part_size = std::uint64_t{64} << 20;
};

enum class SheetKind { Worksheet, Chartsheet, Other };

struct SheetInfo {
  std::string name;
  std::string part;
  SheetKind kind = SheetKind::Worksheet;
};

// One workbook opened for reading. Not safe for concurrent use; open one per thread.
class XlsxWorkbook {
 public:
  // OSError for a missing or unreadable file; ValueError for a file that is not a zip archive,
  // has no workbook part or holds malformed workbook parts.
  explicit XlsxWorkbook(const std::string& path, WorkbookLimits limits = {});
  ~XlsxWorkbook();
  XlsxWorkbook(const XlsxWorkbook&) = delete;
  XlsxWorkbook& operator=(const XlsxWorkbook&) = delete;

  // All sheets in workbook order, hidden ones and chart sheets included.
  const std::vector<SheetInfo>& sheets() const { return sheets_; }
  bool date1904() const { return date1904_; }
  const std::vector<std::string>& shared_strings() const { return shared_strings_; }

  // The sheet's cells from A1 to the last row and the last column that hold a cell or a merged
  // area; each row a list of cell texts ("" for an empty cell). Cells and areas without a value
  // or formula (styled ones) count only while the grid stays within the limits; past them the
  // grid ends at the last row and column of content, so the limits measure what the sheet
  // holds, not the span it declares. Every cell of a merged area takes the text of the area's
  // top-left cell. A sheet without any cell (and chart sheets) gives no rows. ValueError when
  // the content would exceed the limits or the sheet's XML or values are malformed. With
  // `merged_areas`, the sheet's merged areas are put there in the order the sheet lists them
  // (an area may reach past the grid) instead, and every cell keeps the text stored for it.
  Grid read_sheet(size_t index, std::vector<MergedArea>* merged_areas = nullptr) const;

 private:
  std::string read_tree_part(const std::string& part) const;
  void read_workbook(const std::string& workbook_part);
  void read_styles(const std::string& part);
  void read_shared_strings(const std::string& part);

  std::string path_;
  WorkbookLimits limits_;
  std::unique_ptr<ZipPackage> package_;
  std::vector<SheetInfo> sheets_;
  bool date1904_ = false;
  std::vector<std::string> shared_strings_;
  std::vector<NumberFormatKind> style_kinds_;  // the kind of number format of each cell style, by index
};

}  // namespace sorvane::platform::ooxml
