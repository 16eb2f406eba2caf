/*
 * Checks the step that turns the items of an HTML element into merged items: joining texts,
 * combining metadata, lifting out images and applying the rules of one tag. The helpers build
 * items on a common head, the tests pass them to flatten_elements, extract_media_elements or
 * merge_html_elements, and then compare text, path and metadata. Order matters throughout, since
 * line breaks, metadata lists and image skipping depend on what came earlier.
 */
#include "sorvane/loader/html/flat/html_flat_merger.hpp"

#include <gtest/gtest.h>

#include "support/counted_allocations.hpp"

namespace sorvane::loader::html::flat {
namespace {

// Items made from this head may point at it instead of copying it, so it has to outlive them; at
// namespace scope it does.
const Json kHead = {{"source", "u"}, {"source_type", "html"}, {"loaded_datetime", "d"}, {"title", "T"}};

// An empty path leaves the item without any tag list, which differs from an empty list: has_tags
// stays false.
FlatItem item(const std::string& text, std::vector<std::string> path = {}, Json extra = Json::object()) {
  FlatItem out = FlatItem::from_head(text, kHead);
  for (auto it = extra.begin(); it != extra.end(); ++it) out.set(it.key(), it.value());
  if (!path.empty()) {
    out.ensure_path();
    // Tags are stored innermost first, so the path is pushed in reverse: {"a", "img"} is stored as
    // img, a and reads back through path_json as ["a", "img"].
    for (auto tag = path.rbegin(); tag != path.rend(); ++tag) out.tags.push_back(*tag);
  }
  return out;
}

FlatItem image(const std::string& id, std::vector<std::string> path = {"img"}) {
  return item("[" + id + "]", std::move(path), {{"media", Json::array({{{"media_id", id}}})}});
}

TEST(FlatMerger, FlattensTextsWithLineBreaksAndLists) {
  using merger::flatten_elements;
  EXPECT_EQ(flatten_elements({item("a"), item("b")}, kHead).text, "a b");
  EXPECT_EQ(flatten_elements({item("a"), item("b")}, kHead, "\n").text, "a\nb");
  EXPECT_EQ(flatten_elements({item("a"), item("\n"), item("\n"), item("b")}, kHead).text, "a\nb");
  // A list item starts on a new line even without a break item. The space that joins it to "x"
  // stays, hence "x \n- a".
  EXPECT_EQ(flatten_elements({item("x"), item("- a\n- b", {"ul"}), item("y")}, kHead).text, "x \n- a\n- b\ny");
  const FlatItem empty = flatten_elements({}, kHead);
  EXPECT_EQ(empty.text, "");
  EXPECT_EQ(empty.with_head(), kHead);
}

// A break trims what was merged before it and leaves the text after it alone, so the no-break
// space after "a" goes while the ideographic space before "b" stays. Breaks at either end vanish,
// and a run of them counts once.
TEST(FlatMerger, LineBreaksStripTheTextBeforeThem) {
  struct Case {
    std::vector<std::string> texts;
    std::string merged;
  };
  const std::vector<Case> cases = {
      {{" a ", "\n", "b"}, "a\nb"},
      {{"\n", "a", "\n"}, "a"},
      {{"\n", "\n", "a", "\n", "\n", "b"}, "a\nb"},
      {{"a", "\n", " ", "\n", "b"}, "a\nb"},
      {{"a\u00a0", "\n", "\u3000b"}, "a\n\u3000b"},
      {{"a", "- x\n- y", "\n", "b"}, "a \n- x\n- y\nb"},
  };
  for (const Case& c : cases) {
    Items contents;
    // A text starting with "- " stands for an already merged list and gets the ul path; the others
    // have no path.
    for (size_t i = 0; i < c.texts.size(); ++i)
      contents.push_back(c.texts[i].rfind("- ", 0) == 0 ? item(c.texts[i], {"ul"}) : item(c.texts[i]));
    EXPECT_EQ(merger::flatten_elements(contents, kHead).text, c.merged) << c.texts.size();
  }
}

TEST(FlatMerger, ABlockOfManyLinesMergesInWorkLinearInItsLength) {
  constexpr size_t kLines = 8000;
  Items contents;
  for (size_t i = 0; i < kLines; ++i) {
    contents.push_back(item("line " + std::to_string(i)));
    contents.push_back(item("\n"));
  }
  size_t allocated = 0;
  std::string text;
  {
    // The counter covers the merge alone, so building the input does not count, and its total is
    // read before the scope ends.
    const sorvane::testing::CountedAllocations counted;
    text = merger::flatten_elements(contents, kHead).text;
    allocated = counted.bytes();
  }
  EXPECT_EQ(text.substr(0, 14), "line 0\nline 1\n");
  // Copying the text so far at every line break asked for kLines * kLines / 2 * 10 bytes here.
  EXPECT_LT(allocated, 64 * text.size());
}

// The three items bring a plain value, a list and another plain value for alternate_text, which
// end up in one flat list. Maps merge by key and the later item wins, so "a" goes from 1 to 2.
TEST(FlatMerger, CombinesMetadataKeysInOrder) {
  const FlatItem merged = merger::flatten_elements(
      {item("a", {"b"}, {{"alternate_text", "x"}, {"map", {{"a", 1}}}}),
       item("b", {"i"}, {{"alternate_text", Json::array({"y"})}, {"map", {{"a", 2}, {"b", 3}}}}),
       item("c", {}, {{"alternate_text", "z"}})},
      kHead);
  const Json metadata = merged.with_head();
  EXPECT_EQ(metadata["alternate_text"], Json::array({"x", "y", "z"}));
  EXPECT_EQ(metadata["map"], (Json{{"a", 2}, {"b", 3}}));
  EXPECT_EQ(metadata["source"], "u");  // the head's value, not a list of repeats
  // Head keys come first, then the items' own keys as first met, then html_tags.
  std::vector<std::string> keys;
  for (auto it = metadata.begin(); it != metadata.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"source", "source_type", "loaded_datetime", "title", "alternate_text",
                                            "map", "html_tags"}));
}

// The link's media already names "m", so the image item after it adds no text. With the image
// first nothing has carried it yet and both texts stay. A bare image does not suppress a second
// one.
TEST(FlatMerger, SkipsAnImageAnEarlierMergedElementCarries) {
  FlatItem link = item("[Read [m]](x)", {"a"}, {{"media", Json::array({{{"media_id", "m"}}})}});
  EXPECT_EQ(merger::flatten_elements({link, image("m", {"a", "img"})}, kHead).text, "[Read [m]](x)");
  EXPECT_EQ(merger::flatten_elements({image("m", {"a", "img"}), link}, kHead).text, "[m] [Read [m]](x)");
  EXPECT_EQ(merger::flatten_elements({image("m"), image("m")}, kHead).text, "[m] [m]");
}

TEST(FlatMerger, ExtractsImageItemsOncePerId) {
  // Only index 0 qualifies: 1 is text, 2 repeats the id "m", 3 has no img in its path, and 4 has
  // img but an empty media list.
  Items contents = {image("m"), item("t"), image("m"), image("n", {"p"}), item("[e]", {"img"}, {{"media", Json::array()}})};
  const auto positions = merger::extract_media_elements(contents, "a", {{"href", "u"}});
  EXPECT_EQ(positions, std::vector<size_t>{0});
  EXPECT_EQ(contents[0].path_json(), Json::array({"a", "img"}));
  EXPECT_EQ(contents[0].metadata["href"], "u");
  // The repeated image is neither reported nor given the extra metadata.
  EXPECT_FALSE(contents[2].metadata.contains("href"));
  Items none = {item("t")};
  EXPECT_TRUE(merger::extract_media_elements(none, "p").empty());
  EXPECT_FALSE(none[0].has_tags);
}

TEST(FlatMerger, OtherTagsPrefixTheirNameAndKeepItemsApart) {
  const platform::html::Node none;
  // Unlike flattening, a div keeps the break as an item of its own, so three items go in and three
  // come out.
  Items merged = merge_html_elements(none, "div", {item("a"), item("\n"), item("b", {"p"})}, kHead);
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].path_json(), Json::array({"div"}));
  EXPECT_EQ(merged[2].path_json(), Json::array({"div", "p"}));
  EXPECT_TRUE(merge_html_elements(none, "div", {}, kHead).empty());
  EXPECT_EQ(merge_html_elements(none, "P", {item("x")}, kHead)[0].path_json(), Json::array({"P"}));
}

TEST(FlatMerger, ListsNumberAndIndentEntries) {
  const platform::html::Node none;
  // Continuation lines are indented by the width of the marker, blank lines included, and an empty
  // entry still gets its "- ".
  EXPECT_EQ(merge_html_elements(none, "ul", {item("a\n\nb"), item(""), item("c")}, kHead)[0].text,
            "- a\n  \n  b\n- \n- c");
  Items ordered;
  for (int i = 1; i <= 10; ++i) ordered.push_back(item("x\ny"));
  const std::string text = merge_html_elements(none, "ol", std::move(ordered), kHead)[0].text;
  // The indent follows the number's width: three spaces under "9. ", four under "10. ".
  EXPECT_NE(text.find("9. x\n   y\n10. x\n    y"), std::string::npos);
  // An image a list item already carries takes no entry and no number.
  Items with_image = {item("[m]", {"li"}, {{"media", Json::array({{{"media_id", "m"}}})}}), image("m", {"li", "img"}),
                      item("next", {"li"})};
  // The image leaves the list text but is still returned, as a separate item after the list with
  // "ol" put before its path. The entry after it is therefore number 2, not 3.
  const Items list = merge_html_elements(none, "ol", std::move(with_image), kHead);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].text, "1. [m]\n2. next");
  EXPECT_EQ(list[1].path_json(), Json::array({"ol", "li", "img"}));
}

}  // namespace
}  // namespace sorvane::loader::html::flat
