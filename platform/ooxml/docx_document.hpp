#pragma once
// A Word document as its section view: for each section, the paragraphs of its default header
// and footer (inherited from the section before when not its own, none when never defined),
// then its body paragraphs and tables in document order (content controls opened). Paragraph
// texts are the texts of their runs and hyperlinks; style names are the names a user sees
// ("Heading 1"). Every table row has a grid view (one cell per grid column, merged cells
// repeated) and a cell-element view (one cell per table-cell element); tables inside its cells
// come with it, and so does what its cells hold in reading order.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/ooxml/xml_part.hpp"
#include "platform/ooxml/zip_package.hpp"

namespace sorvane::platform::ooxml {

struct DocxParagraph {
  std::string text;
  std::optional<std::string> style_name;  // nullopt when the document defines no such style
};

struct DocxTableRow {
  // nullopt when the grid view cannot be built for this row (a vertical merge that continues
  // nothing above it).
  std::optional<std::vector<std::string>> grid_cells;
  std::vector<std::string> element_cells;
};

// One piece of what a table cell holds: a paragraph, or a table held in the cell.
struct DocxCellItem {
  DocxParagraph paragraph;             // when this is no table
  std::optional<size_t> nested_table;  // the table's position in its table's `nested`
  size_t cell = 0;                     // the table-cell element that holds it, counted over the rows
};

struct DocxTable {
  std::vector<DocxTableRow> rows;
  // Tables held in the cells (a page laid out as a table of tables), in document order: row by
  // row, cell by cell. A cell's text is its own paragraphs only; what the tables inside it hold
  // is found here.
  std::vector<DocxTable> nested;
  // What the cells hold, each table-cell element once (a merged cell is not repeated), row by
  // row and cell by cell: its paragraphs and tables in document order, content controls opened.
  std::vector<DocxCellItem> content;
};

using DocxBlock = std::variant<DocxParagraph, DocxTable>;

struct DocxSection {
  std::vector<DocxParagraph> header;
  std::vector<DocxParagraph> footer;
  std::vector<DocxBlock> body;
};

// The main document part of a word-processing package (ValueError when there is none).
std::string find_main_document_part(const ZipPackage& package, const std::string& path);

// Reads the whole document. OSError for a missing file, ValueError for anything that is not a
// readable Word document or goes beyond the limits.
std::vector<DocxSection> read_docx_sections(const std::string& path, const OfficeLimits& limits = {});

}  // namespace sorvane::platform::ooxml
