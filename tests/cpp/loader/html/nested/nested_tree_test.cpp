/*
 * Checks a tree of HTML nodes that is built by opening and closing elements and then written out
 * as JSON. open_element returns an index that close_element needs later, and whatever is added in
 * between becomes content of the element still open. The nodes lie in one flat list, so a range of
 * indexes can be written without its parent, and repeated names share one entry.
 */
#include "sorvane/loader/html/nested/nested_tree.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sorvane::loader::html::nested {
namespace {

TEST(NestedTree, WritesNodesInOrderWithTheirChildren) {
  NestedTree tree;
  // The arguments are tag, href and class. A missing href leaves the key out, a missing class is
  // written as null, and an empty string is kept as an empty string.
  const size_t body = tree.open_element("body", std::nullopt, std::nullopt);
  tree.add_text("Grüße");
  const size_t link = tree.open_element("a", std::string("/x"), std::string(""));
  tree.add_text("link");
  tree.close_element(link);
  const size_t empty = tree.open_element("div", std::nullopt, std::string("c"));
  tree.close_element(empty);
  // A leaf is written as given, so its content can be a plain string instead of a list, and it
  // needs no close.
  tree.add_leaf(Json{{"tag", "br"}, {"content", "\n"}, {"class", nullptr}});
  tree.close_element(body);

  const Json text = {{"tag", "text"}, {"content", "Grüße"}};
  const Json a = {{"tag", "a"}, {"href", "/x"}, {"class", ""}, {"content", {{{"tag", "text"}, {"content", "link"}}}}};
  const Json div = {{"tag", "div"}, {"class", "c"}, {"content", Json::array()}};
  const Json br = {{"tag", "br"}, {"content", "\n"}, {"class", nullptr}};
  // The body's children alone, as the loader's result is made.
  EXPECT_EQ(tree.to_json(1, tree.nodes().front().end).dump(), Json::array({text, a, div, br}).dump());
  const Json whole = tree.to_json();
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0]["tag"], "body");
  EXPECT_TRUE(whole[0]["class"].is_null());
  EXPECT_FALSE(whole[0].contains("href"));
  EXPECT_EQ(whole[0]["content"].size(), 4u);
}

// Only direct children count: the body has two divs and the text "two", while "one" and the br
// belong to the first div.
TEST(NestedTree, CountsChildrenAndKeepsEachNameOnce) {
  NestedTree tree;
  const size_t body = tree.open_element("body", std::nullopt, std::string("page"));
  const size_t first = tree.open_element("div", std::nullopt, std::string("c"));
  tree.add_text("one");
  tree.add_leaf(Json{{"tag", "br"}});
  tree.close_element(first);
  const size_t second = tree.open_element("div", std::nullopt, std::string("c"));
  tree.close_element(second);
  tree.add_text("two");
  tree.close_element(body);

  const auto& nodes = tree.nodes();
  EXPECT_EQ(nodes[body].children, 3u);
  EXPECT_EQ(nodes[first].children, 2u);
  EXPECT_EQ(nodes[second].children, 0u);
  // Equal names give equal stored values, so tags and classes can be compared without reading
  // their strings.
  EXPECT_EQ(nodes[first].tag, nodes[second].tag);
  EXPECT_EQ(nodes[first].class_, nodes[second].class_);
  EXPECT_NE(nodes[body].class_, nodes[first].class_);
  EXPECT_EQ(tree.name_count(), 4u);  // body, page, div, c
  EXPECT_EQ(tree.tag(nodes[second]), "div");
  EXPECT_EQ(tree.class_(nodes[body]), "page");
}

TEST(NestedTree, ATagOfNoElementIsNull) {
  NestedTree tree;
  tree.close_element(tree.open_element(std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(tree.to_json().dump(), R"([{"tag":null,"class":null,"content":[]}])");
}

TEST(NestedTree, DeepNestingIsWrittenWithoutRecursion) {
  // Deep enough that one call frame per level would risk running out of stack.
  constexpr size_t kDepth = 200000;
  NestedTree tree;
  std::vector<size_t> open;
  for (size_t i = 0; i < kDepth; ++i) open.push_back(tree.open_element("div", std::nullopt, std::nullopt));
  tree.add_text("deep");
  // Elements are closed from the innermost outwards, the reverse of the order in which they were
  // opened.
  while (!open.empty()) {
    tree.close_element(open.back());
    open.pop_back();
  }
  Json out = tree.to_json();
  const Json* node = &out[0];
  // The count starts at 1 because node already stands on the outermost div. The walk ends at the
  // text node, whose tag is "text".
  size_t depth = 1;
  for (; (*node)["content"][0]["tag"] == "div"; node = &(*node)["content"][0]) ++depth;
  EXPECT_EQ(depth, kDepth);
  EXPECT_EQ((*node)["content"][0]["content"], "deep");
}

}  // namespace
}  // namespace sorvane::loader::html::nested
