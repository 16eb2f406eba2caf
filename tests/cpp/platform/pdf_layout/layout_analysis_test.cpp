#include "platform/pdf_layout/layout_analysis.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvane::platform::pdf_layout {
namespace {

// A page of characters placed by hand: each one `width` wide and `size` high, its box bottom at `y`.
class PageBuilder {
 public:
  PageBuilder() {
    page_.bbox = {0, 0, 600, 800};
    page_.font_names = {"F"};
  }
  PageBuilder& put(const std::string& text, double x, double y, double width = 6, double size = 10) {
    Char c;
    c.box = {x, y, x + width, y + size};
    c.text = text;
    c.size = size;
    c.advance = width;
    page_.chars.push_back(c);
    return *this;
  }
  // A run of letters from `x`, each `width` wide, touching.
  PageBuilder& word(const std::string& letters, double x, double y, double width = 6, double size = 10) {
    for (char letter : letters) {
      put(std::string(1, letter), x, y, width, size);
      x += width;
    }
    return *this;
  }
  PageLayout analyze(const LayoutParams& params = {}) {
    analyze_layout(page_, params);
    return page_;
  }

 private:
  PageLayout page_;
};

std::vector<std::string> line_texts(const PageLayout& page) {
  std::vector<std::string> out;
  for (const auto& line : page.lines) out.push_back(page.line_text(line));
  return out;
}

std::vector<std::string> container_texts(const PageLayout& page) {
  std::vector<std::string> out;
  for (const auto& container : page.containers) out.push_back(page.container_text(container));
  return out;
}

TEST(LayoutAnalysis, CharactersJoinALineWhenTheyOverlapVerticallyByMoreThanHalf) {
  struct Case {
    double second_y;
    std::vector<std::string> lines;
  };
  // Heights are 10: an overlap of 5 is not more than half; 5.5 is.
  for (const Case& c : std::vector<Case>{{100, {"ab\n"}}, {104.5, {"ab\n"}}, {105, {"a\n", "b\n"}},
                                         {95.5, {"ab\n"}}, {95, {"a\n", "b\n"}}, {120, {"a\n", "b\n"}}}) {
    const PageLayout page = PageBuilder().put("a", 10, 100).put("b", 16, c.second_y).analyze();
    EXPECT_EQ(line_texts(page), c.lines) << c.second_y;
  }
}

TEST(LayoutAnalysis, CharactersJoinALineWhenTheGapIsBelowTheCharMargin) {
  // Widths are 6: the char margin allows a gap below 12.
  EXPECT_EQ(line_texts(PageBuilder().put("a", 10, 100).put("b", 27.9, 100).analyze()), (std::vector<std::string>{"a b\n"}));
  EXPECT_EQ(line_texts(PageBuilder().put("a", 10, 100).put("b", 28, 100).analyze()),
            (std::vector<std::string>{"a\n", "b\n"}));
  // The wider of the two characters sets the margin.
  EXPECT_EQ(line_texts(PageBuilder().put("a", 10, 100, 20).put("b", 60, 100).analyze()),
            (std::vector<std::string>{"a b\n"}));
  // A different char margin moves the limit.
  LayoutParams tight;
  tight.char_margin = 0.5;
  EXPECT_EQ(line_texts(PageBuilder().put("a", 10, 100).put("b", 20, 100).analyze(tight)),
            (std::vector<std::string>{"a\n", "b\n"}));
}

TEST(LayoutAnalysis, ASeparatorMarksGapsWiderThanTheWordMargin) {
  // The margin is 0.1 times the larger side of the new character (10): 1 unit.
  EXPECT_EQ(line_texts(PageBuilder().put("a", 10, 100).put("b", 17, 100).analyze()), (std::vector<std::string>{"ab\n"}));
  EXPECT_EQ(line_texts(PageBuilder().put("a", 10, 100).put("b", 17.01, 100).analyze()),
            (std::vector<std::string>{"a b\n"}));
  // Overlapping characters never get one.
  EXPECT_EQ(line_texts(PageBuilder().put("a", 10, 100).put("b", 5, 100).analyze()), (std::vector<std::string>{"ab\n"}));
  // Separators are text only: they hold no character.
  const PageLayout page = PageBuilder().word("ab", 10, 100).word("cd", 30, 100).analyze();
  ASSERT_EQ(page.lines.size(), 1u);
  std::vector<LineItem::Kind> kinds;
  for (const auto& item : page.lines[0].items) kinds.push_back(item.kind);
  EXPECT_EQ(kinds, (std::vector<LineItem::Kind>{LineItem::Kind::Char, LineItem::Kind::Char, LineItem::Kind::Space,
                                                LineItem::Kind::Char, LineItem::Kind::Char, LineItem::Kind::LineEnd}));
}

TEST(LayoutAnalysis, ACharacterThatFitsNeitherNeighbourStandsAlone) {
  // Drawing order decides: "a" then far "x" then "b" next to "a" gives three lines.
  const PageLayout page = PageBuilder().put("a", 10, 100).put("x", 300, 500).put("b", 16, 100).analyze();
  EXPECT_EQ(line_texts(page), (std::vector<std::string>{"a\n", "x\n", "b\n"}));
}

TEST(LayoutAnalysis, LinesJoinABoxWithinTheLineMargin) {
  struct Case {
    const char* name;
    const char* second;
    double x, y, size;
    size_t boxes;
  };
  // The first line "abcd" spans x 100..124, y 100..110: from its view the margin is 5 above
  // and below, and edges or centres must lie within 5. Each line looks from its own height.
  // Boxes that only touch the margin's edge do not count.
  for (const Case& c : std::vector<Case>{{"just within the margin below", "efgh", 100, 85.1, 10, 1},
                                         {"at the margin's edge", "efgh", 100, 85, 10, 2},
                                         {"left edges 5 apart", "efgh", 105, 88, 10, 1},
                                         {"left edges 6 apart", "efgh", 106, 88, 10, 2},
                                         {"not aligned", "efgh", 140, 88, 10, 2},
                                         {"only right edges aligned", "efghijkl", 76, 88, 10, 1},
                                         {"only right edges 6 apart", "efghijkl", 70, 88, 10, 2},
                                         {"taller line, heights within its margin", "efgh", 100, 80, 16, 1},
                                         {"much taller line", "efgh", 100, 70, 22, 2}}) {
    PageBuilder builder;
    builder.word("abcd", 100, 100);
    builder.word(c.second, c.x, c.y, 6, c.size);
    const PageLayout page = builder.analyze();
    EXPECT_EQ(page.lines.size(), 2u) << c.name;
    EXPECT_EQ(page.boxes.size(), c.boxes) << c.name;
  }
}

TEST(LayoutAnalysis, ABoxListsItsLinesFromTheTopDown) {
  // Drawn bottom line first.
  const PageLayout page = PageBuilder().word("low", 10, 88).word("top", 10, 100).analyze();
  ASSERT_EQ(page.containers.size(), 1u);
  EXPECT_EQ(page.container_text(page.containers[0]), "top\nlow\n");
  EXPECT_EQ(page.boxes[0].box.y0, 88);
  EXPECT_EQ(page.boxes[0].box.y1, 110);
}

TEST(LayoutAnalysis, BlankAndFlatLinesStandAloneAfterTheBoxes) {
  PageBuilder builder;
  builder.put(" ", 10, 300).put(" ", 16, 300);   // white space only
  builder.word("text", 10, 200);
  builder.put("z", 10, 100, 0);                  // no width
  const PageLayout page = builder.analyze();
  ASSERT_EQ(page.containers.size(), 3u);
  EXPECT_EQ(page.containers[0].kind, Container::Kind::Box);
  EXPECT_EQ(page.container_text(page.containers[0]), "text\n");
  EXPECT_EQ(page.containers[1].kind, Container::Kind::Line);
  EXPECT_EQ(page.container_text(page.containers[1]), "  \n");
  EXPECT_EQ(page.containers[2].kind, Container::Kind::Line);
  EXPECT_EQ(page.container_text(page.containers[2]), "z\n");
}

TEST(LayoutAnalysis, BoxesReadInHierarchicalOrder) {
  // A title over two columns of two paragraphs each, drawn right column first. The grouping
  // pairs the paragraphs of each column, then the columns, then the title: reading goes
  // title, left column from the top, right column from the top.
  PageBuilder builder;
  builder.word("rightone", 320, 600).word("rightone", 320, 588);
  builder.word("righttwo", 320, 500).word("righttwo", 320, 488);
  builder.word("leftone", 50, 600).word("leftone", 50, 588);
  builder.word("lefttwo", 50, 500).word("lefttwo", 50, 488);
  builder.word("title", 50, 700, 12, 20);
  const PageLayout page = builder.analyze();
  EXPECT_EQ(container_texts(page), (std::vector<std::string>{"title\n", "leftone\nleftone\n", "lefttwo\nlefttwo\n",
                                                             "rightone\nrightone\n", "righttwo\nrighttwo\n"}));
  // Reading by rows instead puts the tops of both columns before their seconds.
  LayoutParams rows;
  rows.boxes_flow = 1;
  const PageLayout by_rows = builder.analyze(rows);
  EXPECT_EQ(container_texts(by_rows).front(), "title\n");
}

TEST(LayoutAnalysis, ManyBoxesFallBackToTheFlowKey) {
  // More boxes than the hierarchy handles: ordered by the flow key alone, still every box once.
  PageBuilder builder;
  for (size_t i = 0; i < MAX_HIERARCHY_BOXES + 5; ++i) builder.put("x", 10 + (i % 20) * 30, 10 + (i / 20) * 22);
  const PageLayout page = builder.analyze();
  ASSERT_EQ(page.containers.size(), MAX_HIERARCHY_BOXES + 5);
  double previous = -1e300;
  for (const auto& container : page.containers) {
    const Rect box = page.container_box(container);
    const double key = 0.5 * box.x0 - 1.5 * (box.y0 + box.y1);
    EXPECT_LE(previous, key);
    previous = key;
  }
}

TEST(LayoutAnalysis, AnEmptyPageHasNoContainers) {
  PageLayout page;
  page.bbox = {0, 0, 100, 100};
  analyze_layout(page);
  EXPECT_TRUE(page.lines.empty());
  EXPECT_TRUE(page.containers.empty());
}

}  // namespace
}  // namespace sorvane::platform::pdf_layout
