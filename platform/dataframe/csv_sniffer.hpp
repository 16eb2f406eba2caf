#pragma once
// Guesses the delimiter of a sample of delimited text with the standard CSV dialect sniffer's
// heuristic, so that a file is split the same way the host's own sniffer would split it.
//
// First pass: quoted cells. Patterns of a quoted cell between delimiters (then at the start
// of a line before a delimiter, then after a delimiter at the end of a line) are looked for,
// left to right; the first pattern that occurs at all decides, and the candidate character
// seen most often next to its quotes (the first one met on a tie) is the delimiter.
// Second pass, when the first finds none: character frequencies. The sample is split into
// its non-empty lines and read in chunks of ten; for every ASCII character the most common
// per-line count (its mode, weakened by the lines that disagree) is taken, and characters
// whose mode holds on enough lines (100% of them, then 99%, ... down to 90%) become
// delimiters. One such character decides at once; among several the preferred order
// ",", tab, ";", " ", ":" decides, else the highest mode.

#include <optional>
#include <string>
#include <string_view>

namespace sorvane::platform::dataframe {

// The delimiter (one character, UTF-8) of `sample`, chosen among `delimiters` (any character
// when nullopt). Throws ValueError("Could not determine delimiter") when no candidate fits.
std::string sniff_delimiter(std::string_view sample, std::optional<std::string_view> delimiters = std::nullopt);

}  // namespace sorvane::platform::dataframe
