#pragma once
// How an element's text enters the marked text of a run: titles and headings behind "#" marks
// and closed by one line break, other elements closed by two.

#include <string>
#include <string_view>

#include "base/interruption.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::chunker::structured_element {

// The number of "#" marks before an element of this structure: 1 for a title and "heading",
// n + 1 for "heading n", 0 for any other structure.
inline int marks_of(std::string_view structure) {
  if (structure == model::TITLE) return 1;
  for (size_t k = 0; k < model::HEADING.size(); ++k)
    if (structure == model::HEADING[k]) return static_cast<int>(k) + 1;
  return 0;
}

// What comes before and after the text of an element with `marks` marks.
inline std::string_view mark_prefix(int marks) {
  static constexpr std::string_view hashes = "####### ";
  return marks > 0 ? hashes.substr(hashes.size() - 1 - static_cast<size_t>(marks)) : std::string_view();
}
inline std::string_view mark_suffix(int marks) { return marks > 0 ? "\n" : "\n\n"; }

// A long text goes in by slices with a look for a stop request between them: copying an element
// of a hundred megabytes takes a good part of a second.
inline constexpr size_t MARKED_COPY_SLICE = size_t{1} << 20;

inline void append_marked(std::string& out, const model::Element& element) {
  const int marks = marks_of(element.structure);
  out.append(mark_prefix(marks));
  const std::string_view text = element.text;
  for (size_t at = 0; at < text.size(); at += MARKED_COPY_SLICE) {
    if (at > 0) base::check_stop();
    out.append(text.substr(at, MARKED_COPY_SLICE));
  }
  out.append(mark_suffix(marks));
}

}  // namespace sorvane::chunker::structured_element
