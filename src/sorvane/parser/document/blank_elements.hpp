#pragma once
// The document parsers' last filter: elements whose text is empty or only white space say
// nothing a reader could find, so they are dropped.

#include <utility>
#include <vector>

#include "base/python_text.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::parser::document {

// The elements whose text is not blank, in their order; `on_dropped()` is called for each one left
// out. The vector handed in is left empty.
template <class OnDropped>
std::vector<model::Element> without_blank_elements(std::vector<model::Element>&& elements, OnDropped on_dropped) {
  std::vector<model::Element> kept;
  kept.reserve(elements.size());
  for (model::Element& element : elements) {
    if (base::is_blank(element.text)) {
      on_dropped();
      continue;
    }
    kept.push_back(std::move(element));
  }
  elements.clear();
  return kept;
}

inline std::vector<model::Element> without_blank_elements(std::vector<model::Element>&& elements) {
  return without_blank_elements(std::move(elements), [] {});
}

}  // namespace sorvane::parser::document
