#include "platform/ooxml/xlsx_workbook.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <utility>

#include "platform/ooxml/cell_text.hpp"
#include "platform/ooxml/parse_watch.hpp"
#include "platform/ooxml/xml_pull_reader.hpp"
#include "platform/ooxml/xml_names.hpp"
#include "base/errors.hpp"
#include "base/utf8.hpp"

namespace sorvane::platform::ooxml {

namespace {

constexpr std::string_view kWorkbookContentTypes[] = {
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml",
    "application/vnd.ms-excel.sheet.macroEnabled.main+xml",
    "application/vnd.ms-excel.template.macroEnabled.main+xml",
};

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
  text = trimmed(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_valid_utf8(std::string_view text) {
  char32_t ignored;
  for (size_t pos = 0; pos < text.size();) {
    const size_t length = base::decode_utf8(text, pos, ignored);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

bool truthy(std::string_view value) { return value == "1" || value == "true"; }

// A cell keeps the number of the shared string it shows in 32 bits, the largest value marking
// a cell that holds its own text instead, the one below it a cell given without any value.
constexpr std::uint32_t kNoSharedString = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kNoValue = kNoSharedString - 1;

// Collects a sheet's cells as they stream in (in any order), keeping the extent of its content
// within the cell limit at every step so a stray far-away value fails fast. Content is a cell
// holding a value or a formula, and a merged area whose top-left cell holds one. Cells without
// either (styled ones) and areas without one widen the grid too, as a sheet reader shows them,
// but only while the grid stays within the limits: where they would take it past them (cells
// styled down to the sheet's last row, say) they are not content, and the grid ends at the
// last row and column of content. The limits are thus measured against the content, never
// against what the sheet only declares. The cells stay sparse until the end: only a grid that
// its cells justify is laid out densely, so a sheet holding two cells far apart is refused
// before anything of its extent is allocated. A cell showing a shared string keeps only the
// string's number until then: a sheet repeating one long string in many cells is measured from
// the string's length, and refused, before any copy of it is made.
class GridBuilder {
 public:
  GridBuilder(const std::string& path, const std::string& sheet, const WorkbookLimits& limits,
              const std::vector<std::string>& shared_strings)
      : path_(path), sheet_(sheet), limits_(limits), shared_strings_(shared_strings) {}

  void set(CellPosition at, std::string value) { add(Cell{at.column, kNoSharedString, std::move(value)}, at.row); }

  // The cell shows the shared string at `index`, which the caller has checked.
  void set_shared(CellPosition at, std::uint32_t index) { add(Cell{at.column, index, {}}, at.row); }

  // A cell given without a value or formula. It need not be kept while every cell so far came
  // in reading order before it, as then it replaces none of them (and is counted once); else it
  // is kept, to replace an earlier cell at its place.
  void set_empty(CellPosition at) {
    widen(at.row, at.column);
    if (follows_all_before(at)) ++dropped_empty_cells_;
    else keep(Cell{at.column, kNoValue, {}}, at.row);
  }

  // Whether the area's top-left cell holds content, and so whether the area is content, is
  // known at the end.
  void merge(MergedArea range) {
    widen(range.last.row, range.last.column);
    merged_area_ += std::uint64_t{range.last.row - range.first.row + 1} * (range.last.column - range.first.column + 1);
    if (merged_area_ > limits_.max_cells)
      throw ValueError("Merged cell ranges of sheet '" + sheet_ + "' cover more than " + std::to_string(limits_.max_cells) +
                       " cells");
    merges_.push_back(range);
  }

  const std::vector<MergedArea>& merged_areas() const { return merges_; }

  // The grid; with `fill_merged_areas`, each merged area's cells take its top-left cell's text.
  Grid finish(bool fill_merged_areas) {
    if (all_rows_ == 0) return {};
    // Rows and cells in reading order (as sheets store them, mostly); where a cell is given
    // twice, the later one stands.
    if (!rows_in_order_) {
      std::stable_sort(rows_.begin(), rows_.end(), [](const RowCells& a, const RowCells& b) { return a.row < b.row; });
      size_t kept = 0;
      for (size_t i = 0; i < rows_.size(); ++i) {
        if (kept > 0 && rows_[kept - 1].row == rows_[i].row) {
          RowCells& into = rows_[kept - 1];
          into.in_order = false;
          for (auto& cell : rows_[i].cells) into.cells.push_back(std::move(cell));
        } else if (kept++ != i) {
          rows_[kept - 1] = std::move(rows_[i]);
        }
      }
      rows_.resize(kept);
    }
    // Every cell given counts as held, empty ones too (as the grid may span them), but only
    // cells of content stay and set the extent of the content.
    std::uint64_t cells = dropped_empty_cells_;
    std::uint64_t text_bytes = 0;
    max_rows_ = max_columns_ = 0;
    for (RowCells& row : rows_) {
      if (!row.in_order) sort_row(row);
      cells += row.cells.size();
      std::erase_if(row.cells, [](const Cell& cell) { return cell.shared == kNoValue; });
      for (const Cell& cell : row.cells) text_bytes += text_of(cell).size();
      if (!row.cells.empty()) {
        max_rows_ = row.row;
        max_columns_ = std::max(max_columns_, row.cells.back().column);
      }
    }
    std::erase_if(rows_, [](const RowCells& row) { return row.cells.empty(); });
    for (const auto& range : merges_)
      if (cell_at(range.first)) extend(range.last.row, range.last.column);
    if (fits(all_rows_, all_columns_, cells)) {
      max_rows_ = all_rows_;
      max_columns_ = all_columns_;
    }
    if (max_rows_ == 0) return {};
    check_span(cells);
    if (text_bytes > limits_.max_text_bytes)
      throw ValueError("Sheet '" + sheet_ + "' of '" + path_ + "' would hold " + std::to_string(text_bytes) +
                       " bytes of cell text, more than the limit of " + std::to_string(limits_.max_text_bytes) + " bytes");

    std::vector<const std::string*> top_left;
    top_left.reserve(merges_.size());
    for (const auto& range : merges_) {
      top_left.push_back(&text_at(range.first));
      const std::uint64_t area =
          std::uint64_t{range.last.row - range.first.row + 1} * (range.last.column - range.first.column + 1);
      text_bytes += (area - 1) * top_left.back()->size();
      if (text_bytes > limits_.max_text_bytes)
        throw ValueError("Sheet '" + sheet_ + "' of '" + path_ + "' would hold at least " + std::to_string(text_bytes) +
                         " bytes of cell text with its merged cells repeated, more than the limit of " +
                         std::to_string(limits_.max_text_bytes) + " bytes");
    }

    // Later areas are painted first so that where areas overlap the first one listed wins.
    std::vector<std::string> merged_values;
    merged_values.reserve(merges_.size());
    for (const std::string* value : top_left) merged_values.push_back(*value);
    // Each row is laid out densely as its sparse cells are let go, so the two forms of the
    // sheet are never held whole at once.
    Grid rows(max_rows_);
    for (RowCells& sparse : rows_) {
      auto& dense = rows[sparse.row - 1];
      dense.resize(max_columns_);
      for (Cell& cell : sparse.cells)
        dense[cell.column - 1] = cell.shared == kNoSharedString ? std::move(cell.text) : shared_strings_[cell.shared];
      std::vector<Cell>().swap(sparse.cells);
    }
    for (auto& row : rows)
      if (row.size() != max_columns_) row.resize(max_columns_);
    if (!fill_merged_areas) return rows;
    // An area whose top-left cell is empty may reach past the grid: it blanks what it covers inside.
    for (size_t i = merges_.size(); i-- > 0;) {
      const auto& range = merges_[i];
      const std::uint32_t last_row = std::min(range.last.row, max_rows_);
      const std::uint32_t last_column = std::min(range.last.column, max_columns_);
      for (std::uint32_t r = range.first.row; r <= last_row; ++r) {
        auto& row = rows[r - 1];
        for (std::uint32_t c = range.first.column; c <= last_column; ++c) row[c - 1] = merged_values[i];
      }
    }
    return rows;
  }

 private:
  // A cell as it came: its column and its own text or the number of the shared string it shows.
  struct Cell {
    std::uint32_t column = 0;
    std::uint32_t shared = kNoSharedString;
    std::string text;
  };

  // The cells of one row as they came.
  struct RowCells {
    std::uint32_t row = 0;
    bool in_order = true;  // columns strictly increasing
    std::vector<Cell> cells;
  };

  // Whether every cell so far, and this one, came in strict reading order.
  bool follows_all_before(CellPosition at) {
    in_reading_order_ = in_reading_order_ && (last_given_.row < at.row ||
                                              (last_given_.row == at.row && last_given_.column < at.column));
    last_given_ = at;
    return in_reading_order_;
  }

  void add(Cell cell, std::uint32_t row_number) {
    extend(row_number, cell.column);
    widen(row_number, cell.column);
    follows_all_before(CellPosition{row_number, cell.column});
    keep(std::move(cell), row_number);
  }

  void keep(Cell cell, std::uint32_t row_number) {
    if (rows_.empty() || rows_.back().row != row_number) {
      rows_in_order_ = rows_in_order_ && (rows_.empty() || rows_.back().row < row_number);
      // Rows of a sheet mostly hold as many cells as the row before.
      const size_t expected = rows_.empty() ? 0 : rows_.back().cells.size();
      rows_.push_back(RowCells{row_number, true, {}});
      rows_.back().cells.reserve(expected);
    }
    RowCells& row = rows_.back();
    row.in_order = row.in_order && (row.cells.empty() || row.cells.back().column < cell.column);
    row.cells.push_back(std::move(cell));
  }

  const std::string& text_of(const Cell& cell) const {
    static const std::string kEmpty;
    if (cell.shared == kNoValue) return kEmpty;
    return cell.shared == kNoSharedString ? cell.text : shared_strings_[cell.shared];
  }

  // Sorts a row's cells by column; of a cell given twice the later one stays.
  static void sort_row(RowCells& row) {
    auto& cells = row.cells;
    std::stable_sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) { return a.column < b.column; });
    size_t kept = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
      if (kept > 0 && cells[kept - 1].column == cells[i].column) cells[kept - 1] = std::move(cells[i]);
      else if (kept++ != i) cells[kept - 1] = std::move(cells[i]);
    }
    cells.resize(kept);
    row.in_order = true;
  }

  // The cell at `at` of the sorted rows, if the sheet holds one there.
  const Cell* cell_at(CellPosition at) const {
    const auto row = std::lower_bound(rows_.begin(), rows_.end(), at.row,
                                      [](const RowCells& candidate, std::uint32_t number) { return candidate.row < number; });
    if (row == rows_.end() || row->row != at.row) return nullptr;
    const auto cell = std::lower_bound(row->cells.begin(), row->cells.end(), at.column,
                                       [](const Cell& candidate, std::uint32_t column) { return candidate.column < column; });
    return cell != row->cells.end() && cell->column == at.column ? &*cell : nullptr;
  }

  // The text of a cell of the sorted rows ("" where the sheet holds none).
  const std::string& text_at(CellPosition at) const {
    static const std::string kEmpty;
    const Cell* cell = cell_at(at);
    return cell ? text_of(*cell) : kEmpty;
  }

  // The extent of every cell and area given, content or not; checked only at the end.
  void widen(std::uint32_t row, std::uint32_t column) {
    all_rows_ = std::max(all_rows_, row);
    all_columns_ = std::max(all_columns_, column);
  }

  // Whether a grid of `rows` x `columns` keeps to the cell limit and, holding `cells`, to the
  // sparse span (see check_span).
  bool fits(std::uint32_t rows, std::uint32_t columns, std::uint64_t cells) const {
    const std::uint64_t span = std::uint64_t{rows} * columns;
    return span <= limits_.max_cells && span <= std::max(limits_.sparse_span_floor, cells * limits_.max_span_per_cell);
  }

  // The extent of the content, refused past the cell limit.
  void extend(std::uint32_t row, std::uint32_t column) {
    const std::uint32_t rows = std::max(max_rows_, row);
    const std::uint32_t columns = std::max(max_columns_, column);
    if (std::uint64_t{rows} * columns > limits_.max_cells)
      throw ValueError("Sheet '" + sheet_ + "' spans " + std::to_string(rows) + " rows and " + std::to_string(columns) +
                       " columns (A1:" + column_letters(columns) + std::to_string(rows) + "), more than the limit of " +
                       std::to_string(limits_.max_cells) + " cells");
    max_rows_ = rows;
    max_columns_ = columns;
  }

  // The grid may be much larger than the cells the sheet holds only while it stays small.
  void check_span(std::uint64_t cells) const {
    const std::uint64_t span = std::uint64_t{max_rows_} * max_columns_;
    const std::uint64_t allowed = std::max(limits_.sparse_span_floor, cells * limits_.max_span_per_cell);
    if (span > allowed)
      throw ValueError("Sheet '" + sheet_ + "' of '" + path_ + "' spans " + std::to_string(span) + " cells (A1:" +
                       column_letters(max_columns_) + std::to_string(max_rows_) + ") but holds only " +
                       std::to_string(cells) + "; a sheet may span at most " + std::to_string(limits_.max_span_per_cell) +
                       " times the cells it holds, or " + std::to_string(limits_.sparse_span_floor) +
                       " cells, whichever is more: the limit here is " + std::to_string(allowed) + " cells");
  }

  const std::string& path_;
  const std::string& sheet_;
  const WorkbookLimits& limits_;
  const std::vector<std::string>& shared_strings_;
  std::vector<RowCells> rows_;
  bool rows_in_order_ = true;
  CellPosition last_given_;  // {0, 0} before the first cell
  bool in_reading_order_ = true;
  std::uint64_t dropped_empty_cells_ = 0;
  std::uint32_t max_rows_ = 0;  // extent of the content
  std::uint32_t max_columns_ = 0;
  std::uint32_t all_rows_ = 0;  // extent of everything given
  std::uint32_t all_columns_ = 0;
  std::vector<MergedArea> merges_;
  std::uint64_t merged_area_ = 0;
};

[[noreturn]] void throw_cell_error(const std::string& sheet, CellPosition at, const std::string& what) {
  throw ValueError("Cell " + column_letters(at.column) + std::to_string(at.row) + " of sheet '" + sheet + "' " + what);
}

// The parts of one <c> element as they stream in.
struct PendingCell {
  CellPosition at;
  std::string type;
  std::uint32_t style = 0;
  bool has_value = false;
  std::string value;
  bool has_inline = false;
  std::string inline_text;
  bool has_formula = false;

  // A cell with none of a value, an inline string or a formula only carries a style.
  bool holds_nothing() const { return !has_formula && !has_inline && (!has_value || value.empty()); }

  void reset() {
    type.assign("n");
    style = 0;
    has_formula = false;
    has_value = false;
    value.clear();
    has_inline = false;
    inline_text.clear();
  }
};

}  // namespace

std::optional<CellPosition> parse_cell_reference(std::string_view reference) {
  size_t pos = 0;
  if (pos < reference.size() && reference[pos] == '$') ++pos;
  std::uint32_t column = 0;
  size_t letters = 0;
  while (pos < reference.size()) {
    char c = reference[pos];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    column = column * 26 + static_cast<std::uint32_t>(c - 'A' + 1);
    if (++letters > 3) return std::nullopt;
    ++pos;
  }
  if (letters == 0 || column > kMaxColumns) return std::nullopt;
  if (pos < reference.size() && reference[pos] == '$') ++pos;
  if (pos >= reference.size()) return std::nullopt;
  std::uint32_t row = 0;
  for (; pos < reference.size(); ++pos) {
    const char c = reference[pos];
    if (c < '0' || c > '9') return std::nullopt;
    row = row * 10 + static_cast<std::uint32_t>(c - '0');
    if (row > kMaxRows) return std::nullopt;
  }
  if (row == 0) return std::nullopt;
  return CellPosition{row, column};
}

std::string column_letters(std::uint32_t column) {
  std::string out;
  while (column > 0) {
    const std::uint32_t remainder = (column - 1) % 26;
    out.insert(out.begin(), static_cast<char>('A' + remainder));
    column = (column - 1) / 26;
  }
  return out;
}

XlsxWorkbook::XlsxWorkbook(const std::string& path, WorkbookLimits limits)
    : path_(path), limits_(limits), package_(std::make_unique<ZipPackage>(path, limits.package)) {
  std::string workbook_part;
  for (const auto& relationship : package_->relationships(""))
    if (!relationship.external && relationship_type_is(relationship.type, "officeDocument")) {
      workbook_part = relationship.target;
      break;
    }
  if (workbook_part.empty())
    for (const auto type : kWorkbookContentTypes)
      if (const auto parts = package_->parts_with_content_type(type); !parts.empty()) {
        workbook_part = parts.front();
        break;
      }
  if (workbook_part.empty() && package_->has_part("xl/workbook.xml")) workbook_part = "xl/workbook.xml";
  if (workbook_part.empty() || !package_->has_part(workbook_part))
    throw ValueError("File is not an XLSX workbook: '" + path_ + "' has no workbook part");
  read_workbook(workbook_part);
}

XlsxWorkbook::~XlsxWorkbook() = default;

std::string XlsxWorkbook::read_tree_part(const std::string& part) const {
  PartStream stream = package_->open_part(part);
  std::string out;
  char buffer[65536];
  while (const size_t count = stream.read(buffer, sizeof buffer)) {
    out.append(buffer, count);
    if (out.size() > limits_.max_tree_part_size)
      throw ValueError("Workbook part '" + part + "' is larger than " + std::to_string(limits_.max_tree_part_size >> 20) +
                       " MiB");
  }
  return out;
}

void XlsxWorkbook::read_workbook(const std::string& workbook_part) {
  const std::string text = read_tree_part(workbook_part);
  pugi::xml_document document;
  const auto parsed = watched_parse([&] { return document.load_buffer(text.data(), text.size()); });
  if (!parsed)
    throw ValueError("File is not an XLSX workbook: '" + path_ + "' has a malformed workbook part (" +
                     parsed.description() + ")");
  const pugi::xml_node root = document.document_element();
  if (local_part(root.name()) != "workbook")
    throw ValueError("File is not an XLSX workbook: the main part of '" + path_ + "' is '" + workbook_part +
                     "', not a workbook");

  std::map<std::string, Relationship> relationships;
  for (auto& relationship : package_->relationships(workbook_part))
    relationships.emplace(relationship.id, std::move(relationship));

  for (pugi::xml_node child : root.children()) {
    const std::string_view name = local_part(child.name());
    if (name == "workbookPr") {
      date1904_ = truthy(child.attribute("date1904").value());
    } else if (name == "sheets") {
      for (pugi::xml_node sheet : child.children()) {
        if (local_part(sheet.name()) != "sheet") continue;
        SheetInfo info;
        info.name = sheet.attribute("name").value();
        if (!is_valid_utf8(info.name)) throw ValueError("Workbook '" + path_ + "' has a sheet name that is not UTF-8");
        std::string id;
        for (pugi::xml_attribute attribute : sheet.attributes()) {
          const std::string_view qualified = attribute.name();
          if (qualified.find(':') != std::string_view::npos && local_part(qualified) == "id") id = attribute.value();
        }
        const auto found = relationships.find(id);
        if (found == relationships.end() || found->second.external)
          throw ValueError("Workbook '" + path_ + "' lists sheet '" + info.name + "' without a sheet part");
        info.part = found->second.target;
        const std::string& type = found->second.type;
        if (relationship_type_is(type, "worksheet")) info.kind = SheetKind::Worksheet;
        else if (relationship_type_is(type, "chartsheet")) info.kind = SheetKind::Chartsheet;
        else info.kind = SheetKind::Other;
        if (info.kind == SheetKind::Worksheet && !package_->has_part(info.part))
          throw ValueError("Workbook '" + path_ + "' lists sheet '" + info.name + "' whose part '" + info.part +
                           "' is missing");
        sheets_.push_back(std::move(info));
      }
    }
  }
  // A workbook has at most one styles part and one shared-string table; should a broken one
  // list more, the first is used.
  bool styles_read = false, strings_read = false;
  for (const auto& [id, relationship] : relationships) {
    if (relationship.external || !package_->has_part(relationship.target)) continue;
    if (!styles_read && relationship_type_is(relationship.type, "styles")) {
      read_styles(relationship.target);
      styles_read = true;
    } else if (!strings_read && relationship_type_is(relationship.type, "sharedStrings")) {
      read_shared_strings(relationship.target);
      strings_read = true;
    }
  }
}

void XlsxWorkbook::read_styles(const std::string& part) {
  PartStream stream = package_->open_part(part);
  XmlPullReader xml([&stream](char* buffer, size_t capacity) { return stream.read(buffer, capacity); }, part);
  std::map<int, NumberFormatKind> custom;
  std::vector<int> style_formats;
  bool in_formats = false, in_cell_styles = false;
  for (auto event = xml.next(); event != XmlPullReader::Event::EndOfDocument; event = xml.next()) {
    if (event == XmlPullReader::Event::EndElement) {
      if (xml.depth() == 1) in_formats = in_cell_styles = false;
      continue;
    }
    if (event != XmlPullReader::Event::StartElement) continue;
    const size_t depth = xml.depth();
    const std::string_view name = xml.local_name();
    if (depth == 1) continue;
    if (depth == 2) {
      if (name == "numFmts") in_formats = true;
      else if (name == "cellXfs") in_cell_styles = true;
      else xml.skip_element();
      continue;
    }
    if (depth == 3 && in_formats && name == "numFmt") {
      const auto id = xml.attribute("numFmtId");
      const auto code = xml.attribute("formatCode");
      const auto number = id ? parse_unsigned<int>(*id) : std::nullopt;
      if (number && code) custom[*number] = classify_number_format(*code);
    } else if (depth == 3 && in_cell_styles && name == "xf") {
      const auto id = xml.attribute("numFmtId");
      const auto number = id ? parse_unsigned<int>(*id) : std::nullopt;
      style_formats.push_back(number.value_or(0));
    }
    xml.skip_element();
  }
  style_kinds_.clear();
  style_kinds_.reserve(style_formats.size());
  for (const int id : style_formats) {
    const auto found = custom.find(id);
    style_kinds_.push_back(found != custom.end() ? found->second : builtin_number_format_kind(id));
  }
}

void XlsxWorkbook::read_shared_strings(const std::string& part) {
  PartStream stream = package_->open_part(part);
  XmlPullReader xml([&stream](char* buffer, size_t capacity) { return stream.read(buffer, capacity); }, part);
  std::string current;
  bool in_item = false, in_text = false;
  for (auto event = xml.next(); event != XmlPullReader::Event::EndOfDocument; event = xml.next()) {
    switch (event) {
      case XmlPullReader::Event::StartElement: {
        const std::string_view name = xml.local_name();
        if (xml.depth() == 1) break;
        if (xml.depth() == 2) {
          if (name == "si") {
            in_item = true;
            current.clear();
          } else {
            xml.skip_element();
          }
        } else if (name == "t") {
          in_text = true;
        } else if (name != "r") {
          xml.skip_element();  // phonetic runs, run properties, phonetic settings
        }
        break;
      }
      case XmlPullReader::Event::EndElement:
        if (xml.local_name() == "t") in_text = false;
        if (in_item && xml.depth() == 1) {
          in_item = false;
          if (shared_strings_.size() >= kNoValue)
            throw ValueError("Workbook '" + path_ + "' has more than " + std::to_string(kNoValue) +
                             " shared strings");
          shared_strings_.push_back(decode_escapes(current));
        }
        break;
      case XmlPullReader::Event::Text:
        if (in_item && in_text) current += xml.text();
        break;
      case XmlPullReader::Event::EndOfDocument:
        break;
    }
  }
}

Grid XlsxWorkbook::read_sheet(size_t index, std::vector<MergedArea>* merged_areas) const {
  if (merged_areas) merged_areas->clear();
  if (index >= sheets_.size())
    throw ValueError("Workbook '" + path_ + "' has no sheet number " + std::to_string(index + 1));
  const SheetInfo& sheet = sheets_[index];
  if (sheet.kind != SheetKind::Worksheet) return {};
  PartStream stream = package_->open_part(sheet.part);
  XmlPullReader xml([&stream](char* buffer, size_t capacity) { return stream.read(buffer, capacity); }, sheet.part);
  GridBuilder grid(path_, sheet.name, limits_, shared_strings_);

  const auto fail = [&](CellPosition at, const std::string& what) { throw_cell_error(sheet.name, at, what); };
  // Shared strings are handed to the grid by number (see add_cell), every other value as text.
  const auto cell_text = [&](PendingCell& cell) -> std::string {
    if (cell.type == "inlineStr") return cell.has_inline ? decode_escapes(cell.inline_text) : std::string();
    if (!cell.has_value || cell.value.empty()) return {};
    if (cell.type == "n") {
      const auto number = parse_cell_number(cell.value);
      if (!number) fail(cell.at, "holds '" + cell.value + "', which is not a number");
      const NumberFormatKind kind = cell.style < style_kinds_.size() ? style_kinds_[cell.style] : NumberFormatKind::General;
      switch (kind) {
        case NumberFormatKind::Date: return serial_date_text(*number, date1904_);
        case NumberFormatKind::Elapsed: return serial_duration_text(*number);
        case NumberFormatKind::General: break;
      }
      return number_text(*number);
    }
    if (cell.type == "str") return decode_escapes(cell.value);
    if (cell.type == "b") {
      const std::string_view text = trimmed(cell.value);
      if (text == "true") return "True";
      if (text == "false") return "False";
      const auto number = parse_cell_number(text);
      if (!number || !number->is_integer) fail(cell.at, "holds '" + cell.value + "', which is not a boolean");
      return number->digits == "0" ? "False" : "True";
    }
    if (cell.type == "d") {
      auto text = iso_date_text(cell.value);
      if (!text) fail(cell.at, "holds '" + cell.value + "', which is not an ISO 8601 date");
      return std::move(*text);
    }
    return std::move(cell.value);  // error values ("#DIV/0!") and unknown kinds as stored
  };
  const auto add_cell = [&](PendingCell& cell) {
    if (cell.holds_nothing()) return grid.set_empty(cell.at);
    if (cell.type != "s" || !cell.has_value || cell.value.empty()) return grid.set(cell.at, cell_text(cell));
    const auto position = parse_unsigned<std::uint64_t>(cell.value);
    if (!position || *position >= shared_strings_.size())
      fail(cell.at, "refers to shared string '" + cell.value + "', but the workbook has " +
                        std::to_string(shared_strings_.size()));
    grid.set_shared(cell.at, static_cast<std::uint32_t>(*position));
  };

  enum class Section { None, Data, Merges };
  Section section = Section::None;
  std::uint32_t row_counter = 0, column_counter = 0;
  PendingCell cell;
  bool in_cell = false, in_value = false, in_inline = false, in_text = false;

  for (auto event = xml.next(); event != XmlPullReader::Event::EndOfDocument; event = xml.next()) {
    if (event == XmlPullReader::Event::Text) {
      if (in_value) cell.value += xml.text();
      else if (in_text) cell.inline_text += xml.text();
      continue;
    }
    const size_t depth = xml.depth();
    const std::string_view name = xml.local_name();
    if (event == XmlPullReader::Event::EndElement) {
      if (depth == 1) {
        section = Section::None;
      } else if (in_cell && depth == 3) {
        in_cell = in_value = in_inline = in_text = false;
        add_cell(cell);
      } else if (in_value && depth == 4) {
        in_value = false;
      } else if (in_inline && depth == 4) {
        in_inline = false;
      } else if (in_text && name == "t") {
        in_text = false;
      }
      continue;
    }
    // Start of an element.
    if (depth == 1) {
      if (name != "worksheet")
        throw ValueError("Sheet '" + sheet.name + "' of workbook '" + path_ + "' is not a worksheet (<" +
                         std::string(name) + ">)");
      continue;
    }
    if (depth == 2) {
      if (name == "sheetData") section = Section::Data;
      else if (name == "mergeCells") section = Section::Merges;
      else xml.skip_element();
      continue;
    }
    if (section == Section::Data) {
      if (depth == 3 && name == "row") {
        if (const auto r = xml.attribute("r")) {
          const auto number = parse_unsigned<std::uint32_t>(*r);
          if (!number || *number == 0 || *number > kMaxRows)
            throw ValueError("Sheet '" + sheet.name + "' has a row with the invalid number '" + std::string(*r) + "'");
          row_counter = *number;
        } else {
          if (++row_counter > kMaxRows) throw ValueError("Sheet '" + sheet.name + "' has more than 1048576 rows");
        }
        column_counter = 0;
        continue;
      }
      if (depth == 4 && name == "c") {
        cell.reset();
        if (const auto r = xml.attribute("r")) {
          const auto at = parse_cell_reference(*r);
          if (!at)
            throw ValueError("Sheet '" + sheet.name + "' has a cell with the invalid reference '" + std::string(*r) + "'");
          cell.at = *at;
          column_counter = at->column;
        } else {
          if (row_counter == 0) row_counter = 1;
          if (++column_counter > kMaxColumns)
            throw ValueError("Sheet '" + sheet.name + "' has a row with more than 16384 cells");
          cell.at = CellPosition{row_counter, column_counter};
        }
        if (const auto t = xml.attribute("t")) cell.type = *t;
        if (const auto s = xml.attribute("s")) cell.style = parse_unsigned<std::uint32_t>(*s).value_or(0);
        in_cell = true;
        continue;
      }
      if (in_cell && depth == 5 && name == "v") {
        cell.has_value = in_value = true;
        continue;
      }
      if (in_cell && depth == 5 && name == "is") {
        cell.has_inline = in_inline = true;
        continue;
      }
      if (in_inline && name == "t") {
        in_text = true;
        continue;
      }
      if (in_inline && name == "r") continue;
      if (in_cell && depth == 5 && name == "f") cell.has_formula = true;
      xml.skip_element();  // formulas, phonetic runs, run properties, extensions
      continue;
    }
    if (section == Section::Merges && depth == 3 && name == "mergeCell") {
      const auto ref = xml.attribute("ref");
      const std::string text(ref.value_or(""));
      const size_t colon = text.find(':');
      const auto first = parse_cell_reference(std::string_view(text).substr(0, colon));
      const auto last = colon == std::string::npos ? first : parse_cell_reference(std::string_view(text).substr(colon + 1));
      if (!first || !last)
        throw ValueError("Sheet '" + sheet.name + "' has an invalid merged cell range '" + text + "'");
      grid.merge(MergedArea{{std::min(first->row, last->row), std::min(first->column, last->column)},
                             {std::max(first->row, last->row), std::max(first->column, last->column)}});
    }
    xml.skip_element();
  }
  Grid rows = grid.finish(merged_areas == nullptr);
  if (merged_areas) *merged_areas = grid.merged_areas();
  return rows;
}

}  // namespace sorvane::platform::ooxml
