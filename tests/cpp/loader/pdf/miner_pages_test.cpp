#include "sorvane/loader/pdf/miner_pages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sorvane/loader/pdf/pdf_miner_loader.hpp"

namespace sorvane::loader::pdf {
namespace {

TEST(PdfMinerLoader, CleansContainerText) {
  struct Case {
    std::string text, cleaned;
  };
  for (const Case& c : std::vector<Case>{{"a\nb\n", "a b"},
                                         {"a \n b\n", "a  b"},       // three spaces become two
                                         {"a    b", "a  b"},          // four spaces become two
                                         {"a     b", "a   b"},        // five become three
                                         {" \t\n", ""},
                                         {"\ta\tb\rc\r\n", "a\tb\rc"},
                                         {"\xe3\x80\x80x\xe2\x80\xa8", "x"},  // ideographic space, line separator
                                         {"\xc2\xa0" "y\xc2\xa0", "y"}}) {    // no-break spaces
    EXPECT_EQ(clean_container_text(c.text), c.cleaned) << c.text;
  }
}

TEST(PdfMinerLoader, StylesByCountThenByFirstUse) {
  StyleCounter counter;
  EXPECT_TRUE(counter.sorted().empty());
  for (double size : {10.5, 10.4, 12.0}) counter.add(size, "A");
  counter.add(11.5, "B");
  counter.add(12.4, "B");
  // 10.5 and 10.4 round to 10; 11.5 and 12.4 to 12, like 12.0, but of another font.
  using Styles = std::vector<std::pair<int64_t, std::string>>;
  EXPECT_EQ(counter.sorted(), (Styles{{10, "A"}, {12, "B"}, {12, "A"}}));
  counter.add(12, "A");
  counter.add(12, "A");
  EXPECT_EQ(counter.sorted(), (Styles{{12, "A"}, {10, "A"}, {12, "B"}}));
  // Many styles: counted through the index, the order rules unchanged.
  StyleCounter many;
  for (int i = 0; i < 40; ++i) many.add(i, "F");
  many.add(39, "F");
  many.add(20, "F");
  const auto sorted = many.sorted();
  ASSERT_EQ(sorted.size(), 40u);
  EXPECT_EQ(sorted[0].first, 20);
  EXPECT_EQ(sorted[1].first, 39);
  EXPECT_EQ(sorted[2].first, 0);
}

}  // namespace
}  // namespace sorvane::loader::pdf
