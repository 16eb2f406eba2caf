/*
 * Builds the row and separator lines of a pipe table as strings, measuring cells in code points,
 * not bytes. Both line writers take signed widths, which signed_widths makes from unsigned counts.
 */
#include "sorvane/utils/pipe_table_lines.hpp"

#include <algorithm>
#include <limits>

namespace sorvane::utils {

namespace {

// Counts every byte except UTF-8 continuation bytes (10xxxxxx), so the two bytes of "é" count
// once.
std::uint64_t code_points(const std::string& text) {
  return static_cast<std::uint64_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::string pipe_table_row(const std::vector<std::string>& row, const std::vector<std::int64_t>& widths) {
  std::string line = "|";
  for (std::size_t k = 0; k < row.size(); ++k) {
    if (k > 0) line += '|';
    line += ' ';
    line += row[k];
    if (k < widths.size() && widths[k] > 0) {
      const auto width = static_cast<std::uint64_t>(widths[k]);
      const std::uint64_t length = code_points(row[k]);
      // The test keeps the unsigned subtraction from wrapping: width 5 and length 3 add 2 blanks,
      // width 3 and length 5 add none.
      if (width > length) line.append(width - length, ' ');
    }
    line += ' ';
  }
  line += "|\n";
  return line;
}

std::string pipe_table_separator(const std::vector<std::int64_t>& widths) {
  std::string line = "|";
  for (std::size_t k = 0; k < widths.size(); ++k) {
    if (k > 0) line += '|';
    const std::int64_t width = widths[k];
    // Non-negative widths are added as unsigned, so the largest int64 cannot overflow. Width 3
    // gives 5 hyphens, -1 gives 1, -5 gives none.
    const std::uint64_t run = width >= 0 ? static_cast<std::uint64_t>(width) + 2 : static_cast<std::uint64_t>(std::max<std::int64_t>(width + 2, 0));
    line.append(run, '-');
  }
  line += "|\n";
  return line;
}

std::vector<std::int64_t> signed_widths(const std::vector<std::size_t>& widths) {
  std::vector<std::int64_t> out;
  out.reserve(widths.size());
  // Clamped before the cast, since a larger count would turn negative and switch padding off.
  for (const std::size_t width : widths)
    out.push_back(static_cast<std::int64_t>(std::min<std::size_t>(width, std::numeric_limits<std::int64_t>::max())));
  return out;
}

}  // namespace sorvane::utils
