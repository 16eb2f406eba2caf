#pragma once
// What every libxml2 reader of ours does first, and how it reads libxml2's text.

#include <libxml/xmlstring.h>

#include <string_view>

namespace sorvane::platform::html {

// Initialises libxml2 once per process and silences its error printing on the calling thread:
// libxml2 reports through per-thread handlers, and none of its messages is ours to print.
void prepare_libxml();

// libxml2's text as a view; empty for a missing text.
inline std::string_view xml_text_view(const xmlChar* text) {
  return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

}  // namespace sorvane::platform::html
