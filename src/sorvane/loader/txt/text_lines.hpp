#pragma once
// The lines of a text as the text loader splits it: CR LF, a lone CR and LF each end a line.

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace sorvane::loader::txt {

// Calls `on_line(text, ended)` for each line of `content` in order, `ended` telling whether a line
// end follows it; text after the last line end is one more line.
template <class OnLine>
void for_each_line(std::string_view content, OnLine&& on_line) {
  // The next CR and the next LF, each searched for on its own (a search for either byte asks at
  // every byte) and only again once passed: most texts hold no CR, and some no LF.
  size_t next_cr = content.find('\r');
  size_t next_lf = content.find('\n');
  for (size_t start = 0; start < content.size();) {
    if (next_cr < start) next_cr = content.find('\r', start);
    if (next_lf < start) next_lf = content.find('\n', start);
    const size_t end = std::min(next_cr, next_lf);
    if (end == std::string_view::npos) {
      on_line(content.substr(start), false);
      return;
    }
    on_line(content.substr(start, end - start), true);
    start = end + 1;
    if (content[end] == '\r' && start < content.size() && content[start] == '\n') ++start;
  }
}

}  // namespace sorvane::loader::txt
