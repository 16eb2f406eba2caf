#pragma once
// Names in the parts of a package: elements and attributes are matched by local name, whatever
// namespace prefix the producer chose.

#include <string_view>

namespace sorvane::platform::ooxml {

// The name without its prefix: the text after the first ':' ("x:row" -> "row").
inline std::string_view local_part(std::string_view qualified) {
  // Names are short: a plain loop beats a library search call here.
  for (size_t i = 0; i < qualified.size(); ++i)
    if (qualified[i] == ':') return qualified.substr(i + 1);
  return qualified;
}

}  // namespace sorvane::platform::ooxml
