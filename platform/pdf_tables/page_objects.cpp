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
  Page out;
  out.page_number = page_number;
  out.width = width;
  out.height = height;
  out.font_names = font_names;
  for (const PageObject& object : objects)
    if (keep(object)) out.objects.push_back(object);
  return out;
}

namespace {

PageObject boxed(PageObject::Type type, const pdf_layout::Rect& box, double page_height) {
  PageObject o;
  o.type = type;
  o.x0 = box.x0;
  o.x1 = box.x1;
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
  const double h = page.height;
  page.font_names = layout.font_names;
  page.objects.reserve(layout.chars.size() + layout.figure_chars.size() + layout.paths.size());
  for (const auto* chars : {&layout.chars, &layout.figure_chars})
    for (const pdf_layout::Char& c : *chars) {
      PageObject o = boxed(PageObject::Type::Char, c.box, h);
      o.text = c.text;
      o.upright = c.upright;
      o.font = c.font;
      page.objects.push_back(std::move(o));
    }
  for (const pdf_layout::PathObject& path : layout.paths) {
    const PageObject::Type type = path.kind == pdf_layout::PathObject::Kind::Line   ? PageObject::Type::Line
                                  : path.kind == pdf_layout::PathObject::Kind::Rect ? PageObject::Type::Rect
                                                                                    : PageObject::Type::Curve;
    PageObject o = boxed(type, path.box, h);
    if (type != PageObject::Type::Rect) {
      o.pts.reserve(path.pts.size());
      for (const pdf_layout::Point& p : path.pts) o.pts.push_back({p.x, h - p.y});
    }
    page.objects.push_back(std::move(o));
  }
  return page;
}

}  // namespace sorvane::platform::pdf_tables
