#pragma once
// Single lines of the plain pipe tables that the HTML table readers write: a row line
// "| a  | b |\n", each cell between two blanks and padded on the right with blanks to its
// column's width, and a separator line "|------|---|\n" of width + 2 hyphens per column, as long
// as a row line whose cells fit. Widths are taken as callers give them: a cell past the end of
// the widths, or narrower than a width below its length (negative widths included), is not
// padded, no cell is ever cut, and a negative width shortens its hyphen run (to nothing at -2
// and below).

#include <cstdint>
#include <string>
#include <vector>

namespace sorvane::utils {

std::string pipe_table_row(const std::vector<std::string>& row, const std::vector<std::int64_t>& widths);
std::string pipe_table_separator(const std::vector<std::int64_t>& widths);

// Counted widths (code points of cell texts) as the line writers take them.
std::vector<std::int64_t> signed_widths(const std::vector<std::size_t>& widths);

}  // namespace sorvane::utils
