/*
 * Turns a laid-out page into the list of objects that table search works on, and carries boxes
 * between that page and the page as shown. Layout boxes have y upward, so each one is flipped
 * against the height of the page it lies on, which for an odd reading turn is the shown page's
 * width. The turning itself is left to pdf_layout::turned, in upward coordinates, so shown_box and
 * reading_box flip a box, turn it and flip it back.
 */
#include "platform/pdf_tables/page_objects.hpp"

namespace sorvane::platform::pdf_tables {

const char* object_type_name(PageObject::Type type) {
  switch (type) {
    case PageObject::Type::Char: return "char";
    case PageObject::Type::Line: return "line";
    case PageObject::Type::Rect: return "rect";
    case PageObject::Type::Curve: return "curve";
  }
  return "char";
}

Page Page::filter(const std::function<bool(const PageObject&)>& keep) const {
  // The page's fields are copied one by one, so a field added to Page has to be added here or a
  // view loses it. The font names are taken whole because the kept characters index into them.
  Page out;
  out.page_number = page_number;
  out.width = width;
  out.height = height;
  out.reading_turn = reading_turn;
  out.font_names = font_names;
  for (const PageObject& object : objects)
    if (keep(object)) out.objects.push_back(object);
  return out;
}

namespace {

// A top-down box of a page `height` high as a box with y upward, and back.
pdf_layout::Rect upward(const BBox& box, double height) { return {box[0], height - box[3], box[2], height - box[1]}; }
BBox top_down(const pdf_layout::Rect& r, double height) { return {r.x0, height - r.y1, r.x1, height - r.y0}; }

}  // namespace

BBox Page::shown_box(const BBox& box) const {
  if (reading_turn == 0) return box;
  const bool odd = reading_turn % 2 != 0;
  // A page shown 600 wide and 800 high with a turn of 1 has objects on a page 800 wide and 600
  // high.
  const double turned_width = odd ? height : width, turned_height = odd ? width : height;
  // The remaining quarter turns complete the circle: a turn of 1 is undone by 3 more. The first
  // flip uses the objects' page's height, the last one the shown page's.
  return top_down(pdf_layout::turned(upward(box, turned_height), 4 - reading_turn, turned_width, turned_height), height);
}

BBox Page::reading_box(const BBox& box) const {
  if (reading_turn == 0) return box;
  const double turned_height = reading_turn % 2 != 0 ? width : height;
  return top_down(pdf_layout::turned(upward(box, height), reading_turn, width, height), turned_height);
}

namespace {

PageObject boxed(PageObject::Type type, const pdf_layout::Rect& box, double page_height) {
  PageObject o;
  o.type = type;
  o.x0 = box.x0;
  o.x1 = box.x1;
  // The flip makes the upper edge the top: on a page 800 high, y from 700 to 710 becomes top 90
  // and bottom 100.
  o.top = page_height - box.y1;
  o.bottom = page_height - box.y0;
  o.width = box.x1 - box.x0;
  o.height = box.y1 - box.y0;
  return o;
}

}  // namespace

Page page_from_layout(const pdf_layout::PageLayout& layout) {
  Page page;
  page.page_number = layout.number + 1;
  page.width = layout.bbox.width();
  page.height = layout.bbox.height();
  page.reading_turn = layout.reading_turn;
  // The objects' page: the page as shown, turned to its reading turn; `h` is its height.
  const int turn = layout.reading_turn;
  const double h = turn % 2 != 0 ? page.width : page.height;
  page.font_names = layout.font_names;
  page.objects.reserve(layout.chars.size() + layout.figure_chars.size() + layout.paths.size());
  for (const auto* chars : {&layout.chars, &layout.figure_chars})
    for (const pdf_layout::Char& c : *chars) {
      PageObject o = boxed(PageObject::Type::Char, layout.reading_box(c.box), h);
      o.text = c.text;
      o.upright = turn == 0 ? c.upright : ((c.upright_turns >> turn) & 1u) != 0;
      o.font = c.font;
      page.objects.push_back(std::move(o));
    }
  for (const pdf_layout::PathObject& path : layout.paths) {
    const PageObject::Type type = path.kind == pdf_layout::PathObject::Kind::Line   ? PageObject::Type::Line
                                  : path.kind == pdf_layout::PathObject::Kind::Rect ? PageObject::Type::Rect
                                                                                    : PageObject::Type::Curve;
    PageObject o = boxed(type, layout.reading_box(path.box), h);
    if (type != PageObject::Type::Rect) {
      o.pts.reserve(path.pts.size());
      for (const pdf_layout::Point& p : path.pts) {
        // Points take the same turn and flip as the box, so that both stay in one coordinate
        // system.
        const pdf_layout::Point q = pdf_layout::turned(p, turn, page.width, page.height);
        o.pts.push_back({q.x, h - q.y});
      }
    }
    page.objects.push_back(std::move(o));
  }
  return page;
}

}  // namespace sorvane::platform::pdf_tables
