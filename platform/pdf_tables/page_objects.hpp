#pragma once
// The objects of one PDF page as a table finder sees them: characters, lines, rectangles and
// curves with top-down boxes (x from the page's left edge, y measured down from its top edge),
// made from a page read by platform/pdf_layout with its painted paths.
//
// The objects lie on the page in its reading turn (see pdf_layout/layout_types.hpp): a page
// whose rotation shows its text sideways has its tables found as on the page before it was
// turned. What a finder reports goes back to the page as shown through `shown_box`.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/pdf_layout/layout_types.hpp"

namespace sorvane::platform::pdf_tables {

struct TopDownPoint {
  double x = 0;
  double top = 0;
};

struct PageObject {
  enum class Type { Char, Line, Rect, Curve };
  Type type = Type::Char;
  double x0 = 0;
  double x1 = 0;
  double top = 0;
  double bottom = 0;
  double width = 0;   // x1 - x0
  double height = 0;  // bottom - top
  std::vector<TopDownPoint> pts;  // lines and curves: the points as drawn
  std::string text;               // characters only
  bool upright = true;            // characters only, upright in the reading turn
  uint32_t font = 0;              // characters only: index into Page::font_names
};

// The type's name as table finders write it: "char", "line", "rect" or "curve".
const char* object_type_name(PageObject::Type type);

// (x0, top, x1, bottom)
using BBox = std::array<double, 4>;

struct Page {
  int page_number = 1;  // counted from 1
  double width = 0;     // the page as shown (its rotation applied)
  double height = 0;
  // Counterclockwise quarter turns from the page as shown to the objects' page, which is
  // `height` wide for an odd count.
  int reading_turn = 0;
  std::vector<PageObject> objects;  // characters first (drawing order, then figure text), then paths
  std::vector<std::string> font_names;  // as the fonts name themselves (subset tag kept)

  // A view holding only the objects for which `keep` is true.
  Page filter(const std::function<bool(const PageObject&)>& keep) const;
  // A box of the objects' page on the page as shown, and back.
  BBox shown_box(const BBox& box) const;
  BBox reading_box(const BBox& box) const;
};

// The page's objects from its layout; the layout must have been read with its paths.
Page page_from_layout(const pdf_layout::PageLayout& layout);

}  // namespace sorvane::platform::pdf_tables
