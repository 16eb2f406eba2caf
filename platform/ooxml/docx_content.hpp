#pragma once
// A Word document as nested lists of paragraph texts, the way a content extractor sees it:
// the body as blocks (a table, or a run of paragraphs with one paragraph per row), each block
// rows of cells of paragraphs. Every paragraph comes with its style marker (the style id,
// "Heading1", or "" when it names none), so one parse gives plain and styled texts. Texts carry
// markers for the constructs that are not text: "----media/<name>----" for a picture,
// "----footnoteN----" / "----endnoteN----" for a note reference (N counts the notes of the
// document from 1, separators left out) and <a href="...">text</a> for a link to an address.

#include <string>
#include <utility>
#include <vector>

#include "platform/ooxml/xml_part.hpp"

namespace sorvane::platform::ooxml {

struct DocxText {
  std::string text;
  std::string style;
};

using DocxCell = std::vector<DocxText>;
using DocxRow = std::vector<DocxCell>;
using DocxBlockRows = std::vector<DocxRow>;
using DocxNested = std::vector<DocxBlockRows>;

// What a table's cells hold, for reading a table that lays out a page: each table-cell element
// once (a merged cell is not repeated), row by row and cell by cell, as blocks of the body's
// form (a run of paragraphs, one per row, or a table, read as a body table is), each block with
// its own `DocxBlockCells`. A run of paragraphs holds none.
struct DocxBlockCells {
  bool table = false;
  DocxNested blocks;
  std::vector<DocxBlockCells> cells;  // one per block of `blocks`
};

struct DocxContent {
  DocxNested body;
  std::vector<DocxBlockCells> body_cells;  // one per block of `body`
  // Every header and footer part of the document, in the order the document names them.
  DocxNested header;
  DocxNested footer;
  // One entry per note, in order; each the note's paragraph texts.
  std::vector<std::vector<std::string>> footnotes;
  std::vector<std::vector<std::string>> endnotes;
  // The pictures under word/media: file name and bytes, in the archive's order.
  std::vector<std::pair<std::string, std::string>> images;
};

struct DocxContentOptions {
  // Whether a merged table cell's content is repeated in every grid cell it covers (else the
  // covered cells are empty).
  bool duplicate_merged_cells = true;
};

// OSError for a missing file; ValueError for anything that is not a readable Word document or
// goes beyond the limits.
DocxContent read_docx_content(const std::string& path, const DocxContentOptions& options = {},
                              const OfficeLimits& limits = {});

}  // namespace sorvane::platform::ooxml
