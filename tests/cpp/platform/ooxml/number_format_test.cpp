#include "platform/ooxml/number_format.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sorvane::platform::ooxml {
namespace {

using K = NumberFormatKind;

TEST(ClassifyNumberFormat, TellsDatesDurationsAndNumbersApart) {
  const std::pair<std::string, K> cases[] = {
      {"General", K::General},
      {"0.00", K::General},
      {"#,##0.00 \"EUR\"", K::General},
      {"0.00E+00", K::General},
      {"@", K::General},
      {"yyyy-mm-dd", K::Date},
      {"d", K::Date},  // a lone letter counts
      {"y", K::Date},
      {"S", K::Date},
      {"DD/MM/YYYY", K::Date},
      {"h:mm AM/PM", K::Date},
      {"mm:ss.0", K::Date},
      {"[$-409]mmmm d, yyyy", K::Date},     // locale prefix removed, letters remain
      {"[Red]0.00", K::General},            // colour removed
      {"[<=9999999]###-####", K::General},  // condition removed
      {"\"day\" 0", K::General},            // quoted literal removed
      {"\\d0", K::General},                 // escaped letter removed
      {"_d0", K::General},                  // padding directive takes its character
      {"* #,##0;-* #,##0", K::General},     // fill directive takes its character
      {"0;yyyy", K::General},               // only the first section counts
      {"\"a;b\"yyyy", K::Date},             // a quoted ";" does not end the section
      {"[h]:mm:ss", K::Elapsed},
      {"[hh]:mm", K::Elapsed},
      {"[mm]:ss", K::Elapsed},
      {"[s]", K::Elapsed},
      {"[HH]:MM AM/PM", K::Elapsed},
      {"[Red][h]:mm", K::Elapsed},
      {"[hm]:ss", K::Date},  // not an elapsed bracket; the letters outside still make a date
      {"", K::General},
      {"\"unterminated", K::General},
      {"[unterminated d", K::General},
  };
  for (const auto& [code, kind] : cases) EXPECT_EQ(classify_number_format(code), kind) << code;
}

TEST(BuiltinNumberFormat, KnowsTheLocaleIndependentIds) {
  for (int id : {14, 15, 16, 17, 18, 19, 20, 21, 22, 45, 47}) EXPECT_EQ(builtin_number_format_kind(id), K::Date) << id;
  EXPECT_EQ(builtin_number_format_kind(46), K::Elapsed);
  for (int id : {0, 1, 2, 3, 4, 9, 10, 11, 12, 13, 37, 38, 39, 40, 48, 49, 5, 27, 58, 164, -1})
    EXPECT_EQ(builtin_number_format_kind(id), K::General) << id;
  EXPECT_EQ(builtin_number_format(14), "mm-dd-yy");
  EXPECT_EQ(builtin_number_format(164), std::nullopt);
}

}  // namespace
}  // namespace sorvane::platform::ooxml
