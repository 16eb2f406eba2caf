#pragma once
// An inline SVG drawing of an HTML page written back as an SVG document: the HTML parser drops
// the namespace and lower-cases every name, so the namespace is declared again and the
// mixed-case names of SVG (viewBox, linearGradient, ...) are restored.

#include <string>

#include "platform/html/html_document.hpp"

namespace sorvane::platform::svg {

std::string svg_document_markup(const html::Node& svg_element);

}  // namespace sorvane::platform::svg
