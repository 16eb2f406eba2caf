#include "platform/pdf_tables/fixed_pitch_fonts.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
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

constexpr std::string_view NARROW_GLYPHS = "ilIjtfr.,:;!|'";
constexpr std::string_view WIDE_GLYPHS = "mwMW";
// Largest difference between the mean narrow and the mean wide glyph, relative to the wide one.
constexpr double FIXED_PITCH_TOLERANCE = 0.05;

std::string normalised_name(std::string_view name) {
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

struct WidthSums {
  double narrow = 0, wide = 0;
  size_t narrow_count = 0, wide_count = 0;
};

}  // namespace

bool is_fixed_pitch_name(std::string_view font_name) {
  std::string name = normalised_name(font_name);
  for (size_t at = name.find(FOUNDRY); at != std::string::npos; at = name.find(FOUNDRY)) name.erase(at, FOUNDRY.size());
  return std::any_of(std::begin(FIXED_PITCH_NAME_PARTS), std::end(FIXED_PITCH_NAME_PARTS),
                     [&](std::string_view part) { return name.find(part) != std::string::npos; });
}

std::vector<bool> fixed_pitch_fonts(const Page& page) {
  std::vector<bool> fixed(page.font_names.size(), false);
  std::vector<WidthSums> sums(page.font_names.size());
  for (size_t i = 0; i < page.font_names.size(); ++i) fixed[i] = is_fixed_pitch_name(page.font_names[i]);
  for (const PageObject& o : page.objects) {
    if (o.type != PageObject::Type::Char || o.text.size() != 1 || !o.upright || o.font >= sums.size()) continue;
    const double height = o.bottom - o.top;
    const double width = o.x1 - o.x0;
    if (!(height > 0) || !(width > 0) || !std::isfinite(width / height)) continue;
    WidthSums& s = sums[o.font];
    if (NARROW_GLYPHS.find(o.text[0]) != std::string_view::npos) {
      s.narrow += width / height;
      ++s.narrow_count;
    } else if (WIDE_GLYPHS.find(o.text[0]) != std::string_view::npos) {
      s.wide += width / height;
      ++s.wide_count;
    }
  }
  for (size_t i = 0; i < sums.size(); ++i) {
    const WidthSums& s = sums[i];
    if (fixed[i] || s.narrow_count == 0 || s.wide_count == 0) continue;
    const double narrow = s.narrow / static_cast<double>(s.narrow_count);
    const double wide = s.wide / static_cast<double>(s.wide_count);
    fixed[i] = std::abs(narrow - wide) <= FIXED_PITCH_TOLERANCE * wide;
  }
  return fixed;
}

}  // namespace sorvane::platform::pdf_tables
