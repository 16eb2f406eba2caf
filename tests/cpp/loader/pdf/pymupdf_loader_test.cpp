/*
 * Exercises the building of elements from PyMuPDF text blocks and spans, and the merge that puts
 * component elements behind their pages. Small builders make spans, blocks and pages by hand, so
 * no PDF is opened. A page object remembers which links have been used, so the order of calls on
 * one page matters and tests that need unused links make their own page. The merge tests work on
 * plain elements and need no page object.
 */
#include "sorvane/loader/pdf/pymupdf_loader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sorvane/loader/pdf/pdf_page_loader.hpp"
#include "sorvane/loader/pdf/pymupdf_span_loader.hpp"
#include "base/errors.hpp"

namespace sorvane::loader::pdf {
namespace {

using platform::pdf::Block;
using platform::pdf::Line;
using platform::pdf::Link;
using platform::pdf::Rect;
using platform::pdf::Span;

const model::ElementMetadata BASE("s.pdf", "pdf", "2024-01-01 00:00:00");

// A span at the given x range on one baseline band.
Span span(std::string text, double x0, double x1, double y = 0, std::string font = "Helvetica", double size = 10,
          uint32_t color = 0) {
  Span out;
  out.text = std::move(text);
  out.bbox = {x0, y, x1, y + 10};
  out.font = std::move(font);
  out.size = size;
  out.color = color;
  return out;
}

// The block's box is 100 wide and 10 high per line whatever spans it holds, so a test can tell
// block coordinates from span coordinates. The lines' own boxes stay at their defaults.
Block block(std::vector<std::vector<Span>> lines) {
  Block out;
  out.bbox = {0, 0, 100, 10.0 * static_cast<double>(lines.size())};
  for (auto& spans : lines) out.lines.push_back(Line{{}, std::move(spans)});
  return out;
}

PyMuPDFPage page(std::vector<Link> links = {}, bool markdown = true) {
  return PyMuPDFPage(0, BASE, 612, 792, std::move(links), markdown);
}

TEST(PyMuPDFTextBlock, JoinsLinesWithOneSpaceWhereNeitherSideHasOne) {
  struct Case {
    std::vector<std::string> lines;
    std::string expected;
  };
  // The empty line between A and B must not add a second space. A hyphen at a line end is kept and
  // still followed by a space, and blanks at the outer ends of the block are stripped.
  const std::vector<Case> cases = {
      {{"Hello", "world"}, "Hello world"},
      {{"Hello ", "world"}, "Hello world"},
      {{"Hello", " world"}, "Hello world"},
      {{"A", "", "B"}, "A B"},
      {{"exam-", "ple"}, "exam- ple"},
      {{"  padded  "}, "padded"},
      {{"non\u00a0", "breaking"}, "non\u00a0breaking"},  // U+00A0 is white space too
  };
  for (const auto& c : cases) {
    std::vector<std::vector<Span>> lines;
    // Each text becomes a line with a single span, so the spaces in the result come from joining
    // lines, not spans.
    for (const auto& text : c.lines) lines.push_back({span(text, 0, 50)});
    auto p = page();
    auto element = text_block_element(block(lines), p);
    ASSERT_TRUE(element.has_value()) << c.expected;
    EXPECT_EQ(element->text, c.expected);
  }
}

TEST(PyMuPDFTextBlock, RanksStylesByCharactersStably) {
  auto p = page();
  // Two styles of three characters each: the one met first leads. An empty span enters with 0.
  auto element = text_block_element(block({{span("abc", 0, 10, 0, "Helvetica", 10.5, 0x1f2e3d),
                                            span("", 10, 10, 0, "Symbol", 8),
                                            span("def", 10, 20, 0, "Times", 11.5)}}),
                                    p);
  ASSERT_TRUE(element);
  const Json& m = element->metadata.model_dump();
  EXPECT_EQ(m["font_size"], 10);  // 10.5 to even
  EXPECT_EQ(m["font_family"], "Helvetica");
  EXPECT_EQ(m["font_color"], "#1f2e3d");
  // Sizes are rounded before they are listed, 11.5 to 12 here. The empty Symbol span has no
  // characters, so it ranks last although it was met before Times.
  EXPECT_EQ(m["sorted_element_format"],
            Json::parse(R"([[10, "Helvetica", "#1f2e3d"], [12, "Times", "#000000"], [8, "Symbol", "#000000"]])"));
  std::vector<std::string> keys;
  for (auto it = m.begin(); it != m.end(); ++it) keys.push_back(it.key());
  // The comparison covers the order of the keys as well as their names, so setting a metadata
  // field earlier or later in the loader breaks this test.
  EXPECT_EQ(keys, (std::vector<std::string>{"source", "source_type", "loaded_datetime", "font_size", "font_family",
                                            "font_color", "coordinates", "links", "layout_width", "layout_height",
                                            "page_number", "sorted_element_format"}));
  // These are the edges of the block's box, 0 to 100; the spans themselves end at x = 20.
  EXPECT_EQ(m["coordinates"], Json::parse("[0, 100, 10, 0]"));
}

TEST(PyMuPDFTextBlock, UsesEachLinkOnceForThePage) {
  // One link over x 10..30: it covers the first two spans; only the first takes it.
  auto p = page({Link{{10, 0, 30, 10}, "https://x.org"}, Link{{60, 0, 90, 10}, ""}});
  auto first = text_block_element(block({{span("one", 10, 20), span("two", 20, 30), span("far", 60, 90)}}), p);
  ASSERT_TRUE(first);
  // Spans of one line are joined without a space, unlike lines, hence "twofar".
  EXPECT_EQ(first->text, "[one](https://x.org)twofar");  // a link without address is never used
  EXPECT_EQ(first->metadata.model_dump()["links"], Json::parse(R"(["https://x.org"])"));
  // The same page is passed again on purpose. This span covers the link's area exactly, yet the
  // first block has already used the link, so the text stays plain.
  auto later = text_block_element(block({{span("again", 10, 30)}}), p);
  EXPECT_EQ(later->text, "again");
  EXPECT_EQ(later->metadata.model_dump()["links"], Json::array());
}

TEST(PyMuPDFTextBlock, BlankBlockGivesNothingButUsesItsLink) {
  auto p = page({Link{{0, 0, 40, 10}, "https://x.org"}}, false);
  // The blank span lies on the link and uses it up before the block is dropped. With markdown off
  // the later text would be plain in either case, so only its empty links list shows that the link
  // is gone.
  EXPECT_FALSE(text_block_element(block({{span("  ", 0, 40)}}), p).has_value());
  auto later = text_block_element(block({{span("text", 0, 40)}}), p);
  EXPECT_EQ(later->text, "text");
  EXPECT_EQ(later->metadata.model_dump()["links"], Json::array());
}

TEST(PyMuPDFSpans, OneElementPerSpanWhateverItsText) {
  auto p = page({Link{{0, 0, 20, 10}, "https://x.org"}});
  std::vector<model::Element> out;
  // The blank span at x 10 to 12 also lies on the link, but "a" comes first and takes it. Unlike a
  // text block, a blank span still becomes an element.
  span_elements(block({{span("a", 0, 10), span(" ", 10, 12)}, {span("b", 0, 10, 10, "Courier", 9, 0xff)}}), p, out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].text, "[a](https://x.org)");
  EXPECT_EQ(out[1].text, " ");
  EXPECT_EQ(out[1].metadata.model_dump()["links"], Json::array());
  EXPECT_EQ(out[2].metadata.model_dump()["font_color"], "#0000ff");
  // Coordinates come from the span's own box, y 10 to 20, not from the block's. The color 0xff is
  // padded to six digits.
  EXPECT_EQ(out[2].metadata.model_dump()["coordinates"], Json::parse("[0, 10, 20, 10]"));
  EXPECT_FALSE(out[2].metadata.contains("sorted_element_format"));
  std::vector<model::Element> none;
  span_elements(block({{}}), p, none);
  EXPECT_TRUE(none.empty());  // a line without spans gives nothing
}

// --- page loader merge ----------------------------------------------------------------------------

model::Element element(std::string text, Json page_number, Json media = nullptr) {
  // The page number is taken as JSON so that tests can pass 3.0, 1.5 or true. Without media the
  // key is left out instead of being set to null.
  model::ElementMetadata metadata = BASE;
  metadata.set("page_number", std::move(page_number));
  if (!media.is_null()) metadata.set("media", std::move(media));
  return model::Element(std::move(text), std::move(metadata));
}

Json media(const char* id) {
  Json out = {{"media_type", "image"}, {"media_content", "x"}, {"media_content_type", "base64"}};
  // A null pointer leaves the id out, while an empty string stores an empty id; the deduplication
  // must treat both as having no id.
  if (id) out["media_id"] = id;
  return out;
}

TEST(PDFPageMerge, DeduplicatesMediaByFirstNonEmptyId) {
  const Json list = Json::array({media("a"), media(nullptr), media("b"), media("a"), media(""), media(nullptr),
                                 media("b")});
  // Only the second "a" and the second "b" go. Entries with a missing or empty id are never
  // duplicates of each other, so both of the entries without an id stay in place.
  EXPECT_EQ(PDFPageLoader::_deduplicate_media(list),
            Json::array({media("a"), media(nullptr), media("b"), media(""), media(nullptr)}));
  EXPECT_THROW(PDFPageLoader::_deduplicate_media(Json::array({"text"})), TypeError);
  EXPECT_THROW(PDFPageLoader::_deduplicate_media(Json::object()), TypeError);
}

TEST(PDFPageMerge, GroupsComponentsByPageKeepingTheirOrder) {
  std::vector<model::Element> pages;
  for (int number = 1; number <= 3; ++number) pages.push_back(element("[p" + std::to_string(number) + "]", number,
                                                                      Json::array({media("page")})));
  const std::vector<model::Element> components = {element("a", 1, Json::array({media("m"), media("page")})),
                                                  element("b", 3.0), element("c", 1, Json::array({media("m")})),
                                                  element("d", 2)};
  // Components arrive as pages 1, 3, 1, 2 and leave grouped behind their page, with "a" still
  // before "c". The number 3.0 matches page 3.
  const auto merged = PDFPageLoader::_combine_page_and_component_elements(pages, components);
  std::vector<std::string> texts;
  for (const auto& e : merged) texts.push_back(e.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"[p1]\n\na\nc", "a", "c", "[p2]\n\nd", "d", "[p3]\n\nb", "b"}));
  // The page's own media lead. Of the media of "a" and "c" only "m" is new: "page" is already
  // there, and the second "m" repeats the first.
  EXPECT_EQ(*merged[0].metadata.find("media"), Json::array({media("page"), media("m")}));
  EXPECT_EQ(merged[1], components[0]);  // components pass unchanged
  EXPECT_EQ(pages[0].text, "[p1]");     // the page list is not touched

  EXPECT_THROW(PDFPageLoader::_combine_page_and_component_elements(pages, {element("x", 4)}), ValueError);
  EXPECT_THROW(PDFPageLoader::_combine_page_and_component_elements(pages, {element("x", 1.5)}), ValueError);
  // true does not pass as page 1. An element without any page number fails with a different error
  // type, as the next check shows.
  EXPECT_THROW(PDFPageLoader::_combine_page_and_component_elements(pages, {element("x", true)}), ValueError);
  EXPECT_THROW(PDFPageLoader::_combine_page_and_component_elements(pages, {model::Element("x", BASE)}),
               AttributeError);
  const auto empty = PDFPageLoader::_combine_page_and_component_elements(pages, {});
  // The separator is added even when a page has no components, so its text ends in two line
  // breaks.
  EXPECT_EQ(empty[1].text, "[p2]\n\n");
}

}  // namespace
}  // namespace sorvane::loader::pdf
