/*
 * Turns points and rectangles with the page, and resolves containers to text and bounds. Text is
 * built by following indices from container to box, line and character, so they must refer to the
 * same PageLayout.
 */
#include "platform/pdf_layout/layout_types.hpp"

#include <algorithm>

namespace sorvane::platform::pdf_layout {

// A counterclockwise quarter turn takes (x, y) to (-y, x); the page moves back to the origin
// by its new width.
Point turned(const Point& p, int quarters, double width, double height) {
  // The second remainder brings negative counts into 0 to 3: -1 becomes 3.
  switch (((quarters % 4) + 4) % 4) {
    case 1: return {height - p.y, p.x};
    case 2: return {width - p.x, height - p.y};
    case 3: return {p.y, width - p.x};
    default: return p;
  }
}

Rect turned(const Rect& r, int quarters, double width, double height) {
  const Point a = turned(Point{r.x0, r.y0}, quarters, width, height);
  const Point b = turned(Point{r.x1, r.y1}, quarters, width, height);
  // Turning swaps which corner is lower left: on a 612 by 792 page, one turn takes (10, 20, 30,
  // 50) to corners (772, 10) and (742, 30), reordered to (742, 10, 772, 30).
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

std::string PageLayout::line_text(const TextLine& line) const {
  std::string out;
  for (const LineItem& item : line.items) {
    switch (item.kind) {
      case LineItem::Kind::Char: out += chars[item.index].text; break;
      case LineItem::Kind::Space: out += ' '; break;
      case LineItem::Kind::LineEnd: out += '\n'; break;
    }
  }
  return out;
}

std::string PageLayout::container_text(const Container& container) const {
  if (container.kind == Container::Kind::Line) return line_text(lines[container.index]);
  std::string out;
  // No separator is added, since each line's items carry their own line end.
  for (uint32_t line : boxes[container.index].lines) out += line_text(lines[line]);
  return out;
}

Rect PageLayout::container_box(const Container& container) const {
  return container.kind == Container::Kind::Line ? lines[container.index].box : boxes[container.index].box;
}

// Width and height must be those before the turn.
Rect PageLayout::reading_box(const Rect& box) const { return turned(box, reading_turn, bbox.width(), bbox.height()); }

}  // namespace sorvane::platform::pdf_layout
