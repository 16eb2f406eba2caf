#include "platform/pdf_layout/layout_types.hpp"

#include <algorithm>

namespace sorvane::platform::pdf_layout {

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
  for (uint32_t line : boxes[container.index].lines) out += line_text(lines[line]);
  return out;
}

Rect PageLayout::container_box(const Container& container) const {
  return container.kind == Container::Kind::Line ? lines[container.index].box : boxes[container.index].box;
}

}  // namespace sorvane::platform::pdf_layout
