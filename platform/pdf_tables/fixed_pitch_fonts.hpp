#pragma once
// Which fonts of a page are fixed-pitch (every glyph as wide as every other), as code
// listings, terminal output and configuration samples are set. A text-aligned table reader
// needs this: such lines line up in columns because every character does, not because they
// form a table.
//
// A font counts as fixed-pitch when its name says so (Courier, any "Mono", Consolas, Menlo,
// Monaco, Inconsolata, the TeX typewriter face, ...; the subset tag before "+" is ignored), or
// when the page shows it: its narrow glyphs (i, l, I, j, t, f, r and punctuation such as . , :
// ; ! | ') are as wide as its wide ones (m, w, M, W), relative to their height, within 5 %.
// Proportional faces make an "i" a third to half as wide as an "m"; equal widths of digits
// alone (tabular figures) prove nothing and are not looked at.

#include <string_view>
#include <vector>

#include "platform/pdf_tables/page_objects.hpp"

namespace sorvane::platform::pdf_tables {

// Whether a font's name is that of a known fixed-pitch face.
bool is_fixed_pitch_name(std::string_view font_name);

// One flag per entry of `page.font_names`.
std::vector<bool> fixed_pitch_fonts(const Page& page);

}  // namespace sorvane::platform::pdf_tables
