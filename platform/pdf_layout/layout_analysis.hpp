#pragma once
// Layout analysis of one page: characters into text lines, lines into text boxes, boxes into
// reading order.
//
// 1. Lines. Characters are taken in drawing order; each one joins the line of the one drawn
//    before it when the two overlap vertically (the overlap measured between opposite edges)
//    by more than `line_overlap` times the smaller height and their horizontal gap is below
//    `char_margin` times the wider width. A character that fits neither neighbour forms a
//    line alone. Inside a line, a character that starts more than `word_margin` times its
//    larger side to the right of the previous one's right edge is preceded by an inserted
//    " " (none between two characters of a script written without spaces, such as Han or
//    kana); every line ends with an inserted "\n". Characters of fonts that write vertically
//    form columns by the same tests turned a quarter (overlapping horizontally, following
//    downward); a column never joins a row.
// 2. Lines that are blank (only white space) or have no area stay out of boxes.
// 3. Boxes. A line's neighbours are the lines that overlap it once it is stretched by
//    `line_margin` times its height above and below (touching does not count), whose heights
//    differ from its own by at most that distance, and whose left edges, right edges or
//    centres lie that close to its own. Neighbours end up in one box (line by line in drawing
//    order, each line gathering its neighbours' boxes); a box lists its lines from the top
//    down. A line lying wholly outside the page is never found as another line's neighbour.
//    Columns neighbour only columns, by the same tests across (widths alike, tops, bottoms
//    or middles level), and a box of columns lists them from the right.
// 4. Order. Boxes are merged pairwise into a hierarchy, always the pair whose joint bounding
//    rectangle wastes the least area, preferring pairs whose rectangle holds no third box;
//    each group orders its two members by (1 - boxes_flow) * x0 - (1 + boxes_flow) * (y0 + y1)
//    (a group of columns alone by -(1 + boxes_flow) * (x0 + x1) - (1 - boxes_flow) * y1, from
//    the right) and the reading order is a depth-first walk of the hierarchy. Pages with more than
//    `MAX_HIERARCHY_BOXES` boxes (the pairing is quadratic) order their boxes by that key alone.
//
// The work is bounded: pages with very many lines gather box members without copying boxes
// (their members then stand in drawing order before the top-down sort), and a page whose
// neighbour searches would look at more than a few hundred million objects (thousands of
// lines drawn over one another) raises LayoutTooComplexError.

#include <cstddef>
#include <stdexcept>

#include "platform/pdf_layout/layout_types.hpp"

namespace sorvane::platform::pdf_layout {

inline constexpr size_t MAX_HIERARCHY_BOXES = 1000;

// A page whose analysis would take far more work than any real page needs (thousands of lines
// drawn over one another); the caller reports it against the document.
class LayoutTooComplexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Fills `page.lines`, `page.boxes` and `page.containers` from `page.chars` and `page.bbox`.
void analyze_layout(PageLayout& page, const LayoutParams& params = {});

}  // namespace sorvane::platform::pdf_layout
