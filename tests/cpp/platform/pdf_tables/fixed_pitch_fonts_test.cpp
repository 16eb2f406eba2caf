#include "platform/pdf_tables/fixed_pitch_fonts.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/pdf_layout/pdf_document.hpp"

namespace sorvane::platform::pdf_tables {
namespace {

TEST(FixedPitchFonts, KnownFacesAreToldByName) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Courier", true},
      {"Courier-BoldOblique", true},
      {"ABCDEF+DejaVuSansMono", true},
      {"BAAAAA+LiberationMono-Regular", true},
      {"Consolas", true},
      {"Lucida Console", true},
      {"CMTT10", true},
      {"NimbusMonL-Regu", true},
      {"SourceCodePro-Regular", true},
      {"Menlo-Regular", true},
      {"Helvetica", false},
      {"Times-Roman", false},
      {"CAAAAA+DejaVuSerif", false},
      {"MonotypeCorsiva", false},  // the foundry's name, not a fixed-pitch face
      {"Monotype Sorts Mono", true},
      {"unknown", false},
      {"", false},
  };
  for (const auto& [name, fixed] : cases) EXPECT_EQ(is_fixed_pitch_name(name), fixed) << name;
}

PageObject glyph(char text, double x0, double width, uint32_t font, double height = 10) {
  PageObject o;
  o.type = PageObject::Type::Char;
  o.text = std::string(1, text);
  o.x0 = x0;
  o.x1 = x0 + width;
  o.top = 100;
  o.bottom = 100 + height;
  o.width = width;
  o.height = height;
  o.font = font;
  return o;
}

TEST(FixedPitchFonts, UnnamedFacesAreToldByTheirNarrowAndWideGlyphs) {
  Page page;
  page.font_names = {"F1", "F2", "F3", "F4", "F5"};
  // F1: every glyph 6 wide, at two sizes (the 12-high ones 7.2 wide): fixed-pitch.
  for (char c : std::string("int main")) page.objects.push_back(glyph(c, 0, 6, 0));
  for (char c : std::string("mil")) page.objects.push_back(glyph(c, 0, 7.2, 0, 12));
  // F2: an "i" a third as wide as an "m": proportional.
  page.objects.push_back(glyph('i', 0, 2.2, 1));
  page.objects.push_back(glyph('m', 0, 8.3, 1));
  // F3: digits of equal width (tabular figures) prove nothing.
  for (char c : std::string("2024")) page.objects.push_back(glyph(c, 0, 5.6, 2));
  // F4: narrow glyphs without a wide one to compare them with.
  for (char c : std::string("ill.")) page.objects.push_back(glyph(c, 0, 6, 3));
  // F5: the same width for "i" and "m" but drawn upside down, or of no size: not counted.
  PageObject turned = glyph('i', 0, 6, 4);
  turned.upright = false;
  page.objects.push_back(turned);
  page.objects.push_back(glyph('m', 0, 6, 4, 0));
  EXPECT_EQ(fixed_pitch_fonts(page), (std::vector<bool>{true, false, false, false, false}));
  // A character whose font index lies outside the names is ignored, not read out of range.
  page.objects.push_back(glyph('m', 0, 6, 99));
  EXPECT_EQ(fixed_pitch_fonts(page).size(), 5u);
}

TEST(FixedPitchFonts, PagesReadFromAFileKnowTheirCharactersFonts) {
  pdf_layout::PdfDocument document(std::string(SORVANE_FIXTURES) + "/pdf/manual.pdf");
  document.set_read_paths(true);
  const Page page = page_from_layout(document.read_page(1));  // the code listing's page
  const std::vector<bool> fixed = fixed_pitch_fonts(page);
  ASSERT_EQ(fixed.size(), page.font_names.size());
  std::map<std::string, bool> by_name;
  for (const PageObject& o : page.objects)
    if (o.type == PageObject::Type::Char) by_name[page.font_names.at(o.font)] = fixed[o.font];
  EXPECT_EQ(by_name, (std::map<std::string, bool>{{"Courier", true}, {"Helvetica", false}, {"Helvetica-Bold", false}}));
}

}  // namespace
}  // namespace sorvane::platform::pdf_tables
