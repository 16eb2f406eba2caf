#pragma once
// Tables of a page in the form of the usual Java table extractor's JSON output, found the way
// it decides by default: ruled areas by "lattice", the text outside them by "stream".
//
// - lattice: the ruled tables of the line finder (table_finder.hpp); a cell's text is its
//   lines joined by "\r"; a grid position without a cell of its own (under a spanning cell)
//   holds a placeholder cell.
// - stream: characters outside the ruled tables are cut into lines (by their vertical middle)
//   and text chunks (at gaps wider than about a character height). A run of at least two
//   consecutive lines of two or more chunks (single-chunk lines between two such lines
//   included) is a table, unless its chunks hold four words or more on average (columns of
//   running text align too, but are no table), or unless every line of two or more chunks ends
//   in a page number, never decreasing down the run, after a title (at least three such lines:
//   a table of contents without leaders). Lines with a dot leader (four or more dots in a row:
//   a table of contents), lines set wholly in fixed-pitch fonts (code listings, see
//   fixed_pitch_fonts.hpp), lines whose last chunk is a bracketed label of at most three words
//   (a term and its kind, "name [Function]": the heading of a manual's entry) and lines holding
//   glyphs without a character ("(cid:N)": display equations) are never table lines. Its
//   columns come from text alignment: chunks that overlap horizontally across lines widen one
//   column region; a chunk goes to the first column whose region ends right of its left edge.
//   A run in which fewer than two rows fill two or more columns is no table (a single column
//   is a list or indented text). Gaps in a row, and the end of a row shorter than the widest,
//   hold placeholder cells.
//
// A table is {"extraction_method", "page_number", "top", "left", "width", "height", "right",
// "bottom", "data"}, positions in page units with y measured down from the page top; "data"
// holds rows of cells {"top", "left", "width", "height", "text"}. A placeholder cell is
// {"top": 0.0, "left": 0.0, "width": 0.0, "height": 0.0, "text": ""}.

#include "platform/pdf_tables/page_objects.hpp"
#include "base/json.hpp"

namespace sorvane::platform::pdf_tables {

// The tables of one page, ruled ones first (top to bottom), then text-aligned ones.
Json read_tabula_tables(const Page& page);

// Whether a cell is exactly the placeholder: those five members in that order, the numbers
// the real 0.0 (not -0.0) and the text empty.
bool is_placeholder_cell(const Json& cell);
Json placeholder_cell();

}  // namespace sorvane::platform::pdf_tables
