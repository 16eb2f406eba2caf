/*
 * Flags the fonts of a page whose glyphs share one width, by name first and by measurement where
 * the name does not settle it. Names are reduced to a plain lower-case form and searched for known
 * parts. For the remaining fonts, one pass over the page's characters sums the widths and heights
 * of narrow and wide glyphs, and the two ratios are then compared. A font that shows glyphs of
 * only one class, or none, keeps the answer its name gave.
 */
#include "platform/pdf_tables/fixed_pitch_fonts.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <string>

namespace sorvane::platform::pdf_tables {

namespace {

// Names (lower case, without blanks, hyphens or underscores) that fixed-pitch faces carry.
constexpr std::string_view FIXED_PITCH_NAME_PARTS[] = {
    "mono",     "courier",    "consol",     "menlo",    "monaco",       "inconsolata", "fixedsys",
    "cmtt",     "nimbusmon",  "cousine",    "gyrecursor", "lettergothic", "sourcecode", "firacode",
    "cascadiacode",
};
// The foundry's name holds "mono" without the face being fixed-pitch (Monotype Corsiva).
constexpr std::string_view FOUNDRY = "monotype";

enum GlyphClass : uint8_t { OTHER, NARROW, WIDE };

// Bytes not listed keep the value 0, which is OTHER, and 256 entries let any byte serve as an
// index.
constexpr std::array<uint8_t, 256> glyph_classes() {
  std::array<uint8_t, 256> classes{};
  for (char c : std::string_view("ilIjtfr.,:;!|'")) classes[static_cast<unsigned char>(c)] = NARROW;
  for (char c : std::string_view("mwMW")) classes[static_cast<unsigned char>(c)] = WIDE;
  return classes;
}
constexpr std::array<uint8_t, 256> GLYPH_CLASSES = glyph_classes();

// Largest difference between the narrow and the wide glyphs' width-to-height ratios, relative
// to the wide one.
constexpr double FIXED_PITCH_TOLERANCE = 0.05;

std::string normalised_name(std::string_view name) {
  // "ABCDEF+Courier-New" loses its tag and its hyphen and becomes "couriernew".
  const size_t plus = name.find('+');
  if (plus != std::string_view::npos) name.remove_prefix(plus + 1);
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == ' ' || c == '-' || c == '_') continue;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// Summed widths and heights of a font's narrow and wide glyphs.
struct WidthSums {
  double narrow_width = 0, narrow_height = 0, wide_width = 0, wide_height = 0;
};

}  // namespace

bool is_fixed_pitch_name(std::string_view font_name) {
  std::string name = normalised_name(font_name);
  // "Monotype Corsiva" is left as "corsiva" and matches nothing; without the erasing, its "mono"
  // would match.
  for (size_t at = name.find(FOUNDRY); at != std::string::npos; at = name.find(FOUNDRY)) name.erase(at, FOUNDRY.size());
  return std::any_of(std::begin(FIXED_PITCH_NAME_PARTS), std::end(FIXED_PITCH_NAME_PARTS),
                     [&](std::string_view part) { return name.find(part) != std::string::npos; });
}

std::vector<bool> fixed_pitch_fonts(const Page& page) {
  std::vector<bool> fixed(page.font_names.size(), false);
  std::vector<WidthSums> sums(page.font_names.size());
  for (size_t i = 0; i < page.font_names.size(); ++i) fixed[i] = is_fixed_pitch_name(page.font_names[i]);
  for (const PageObject& o : page.objects) {
    // The size counts bytes, so ligatures and characters written in several bytes are left out.
    if (o.type != PageObject::Type::Char || o.text.size() != 1) continue;
    const uint8_t glyph_class = GLYPH_CLASSES[static_cast<unsigned char>(o.text[0])];
    // Fonts already flagged by name need no measuring, and a font index outside the page's list is
    // ignored.
    if (glyph_class == OTHER || !o.upright || o.font >= sums.size() || fixed[o.font]) continue;
    const double height = o.bottom - o.top;
    const double width = o.x1 - o.x0;
    // The negated comparisons reject NaN as well as zero and negative sizes.
    if (!(height > 0) || !(width > 0) || !std::isfinite(height) || !std::isfinite(width)) continue;
    WidthSums& s = sums[o.font];
    (glyph_class == NARROW ? s.narrow_width : s.wide_width) += width;
    (glyph_class == NARROW ? s.narrow_height : s.wide_height) += height;
  }
  for (size_t i = 0; i < sums.size(); ++i) {
    const WidthSums& s = sums[i];
    // Both heights are positive only if each class was seen, which also keeps the divisions below
    // from dividing by zero.
    if (fixed[i] || !(s.narrow_height > 0) || !(s.wide_height > 0)) continue;
    // Dividing by height makes glyphs set in different sizes comparable.
    const double narrow = s.narrow_width / s.narrow_height;
    const double wide = s.wide_width / s.wide_height;
    // Ratios of 0.58 and 0.60 differ by 0.02, within 0.05 * 0.60 = 0.03, so the font is flagged;
    // 0.28 against 0.83 is not.
    fixed[i] = std::abs(narrow - wide) <= FIXED_PITCH_TOLERANCE * wide;
  }
  return fixed;
}

}  // namespace sorvane::platform::pdf_tables
