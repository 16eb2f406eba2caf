#include "sorvane/loader/html/flat/flat_item.hpp"

#include <gtest/gtest.h>

#include "sorvane/loader/html/flat/html_flat_merger.hpp"

namespace sorvane::loader::html::flat {
namespace {

const Json kHead = {{"source", "u"}, {"source_type", "html"}, {"loaded_datetime", "d"}, {"title", "T"}};

// The element an item becomes, made the long way: every key copied into the item.
Json copied_dict(const std::string& text, const Json& head, const Json& own) {
  FlatItem item;
  item.text = text;
  item.metadata = head;
  for (auto it = own.begin(); it != own.end(); ++it) item.metadata[it.key()] = it.value();
  item.ensure_path();
  item.prepend_tag("p");
  return std::move(item).to_dict();
}

TEST(FlatItem, SharesOnlyAHeadTheWalkNeverTouches) {
  EXPECT_TRUE(FlatItem::can_share(kHead));
  EXPECT_FALSE(FlatItem::can_share(Json::array()));
  for (const char* key : {"html_tags", "row_item", "colspan", "rowspan", "media", "alternate_text", "href", "raw_table"}) {
    Json head = kHead;
    head[key] = Json::array();
    EXPECT_FALSE(FlatItem::can_share(head)) << key;
    EXPECT_EQ(FlatItem::from_head("x", head).shared_head, nullptr) << key;
  }
  EXPECT_EQ(FlatItem::from_head("x", kHead).shared_head, &kHead);
}

TEST(FlatItem, AHeadScopeAnswersForItsHeadOnlyAndNests) {
  Json touched = kHead;
  touched["href"] = "x";
  {
    const FlatItem::HeadScope outer(kHead);
    EXPECT_TRUE(FlatItem::can_share(kHead));
    EXPECT_FALSE(FlatItem::can_share(touched));  // another head is still read
    {
      const FlatItem::HeadScope inner(touched);
      EXPECT_FALSE(FlatItem::can_share(touched));
      EXPECT_EQ(FlatItem::from_head("x", touched).shared_head, nullptr);
      EXPECT_TRUE(FlatItem::can_share(kHead));
    }
    EXPECT_EQ(FlatItem::from_head("x", kHead).shared_head, &kHead);
  }
  EXPECT_FALSE(FlatItem::can_share(touched));
}

TEST(FlatItem, ASharedHeadWritesTheSameElementAsACopiedOne) {
  const Json own = {{"alternate_text", "a"}, {"extra", Json::array({1, 2})}};
  FlatItem shared = FlatItem::from_head("t", kHead);
  for (auto it = own.begin(); it != own.end(); ++it) shared.set(it.key(), it.value());
  shared.ensure_path();
  shared.prepend_tag("p");
  ASSERT_NE(shared.shared_head, nullptr);
  EXPECT_EQ(FlatItem(shared).to_dict().dump(), copied_dict("t", kHead, own).dump());

  // A head key set on the item keeps the head's place with the new value.
  shared.set("title", "other");
  EXPECT_EQ(shared.shared_head, nullptr);
  Json expected_head = kHead;
  expected_head["title"] = "other";
  EXPECT_EQ(std::move(shared).to_dict().dump(), copied_dict("t", expected_head, own).dump());
}

TEST(FlatItem, MergedElementsOnASharedHeadMatchThoseOnACopiedHead) {
  // A head the walk must copy (it holds "href") and the same keys in a head it may share give
  // the same merged elements apart from that key.
  Json copied_head = kHead;
  copied_head["href"] = "h";
  const auto merge = [](const Json& head) {
    Items items;
    items.push_back(FlatItem::from_head("a", head));
    items.push_back(FlatItem::from_head("b", head));
    items.back().set("alternate_text", "x");
    const platform::html::Node none;
    Items merged = merge_html_elements(none, "li", std::move(items), head);
    merged = merge_html_elements(none, "ul", std::move(merged), head);
    Json out = std::move(merged.at(0)).to_dict();
    out["metadata"].erase("href");
    return out.dump();
  };
  EXPECT_EQ(merge(kHead), merge(copied_head));
}

TEST(FlatItem, AnItemFromAnElementKeepsItsOwnMetadata) {
  FlatItem item;
  {
    const Json element = {{"text", "t"}, {"metadata", kHead}};
    item = FlatItem::from_dict(element);
  }
  EXPECT_EQ(item.shared_head, nullptr);
  EXPECT_EQ(item.metadata, kHead);
  // Combining reads every key of an item on a shared head, the head's too.
  Json combined = {{"source", "x"}};
  merger::combine_metadata(combined, FlatItem::from_head("t", kHead), Json::object());
  EXPECT_EQ(combined["source"], Json::array({"x", "u"}));
  EXPECT_EQ(combined["title"], "T");
}

}  // namespace
}  // namespace sorvane::loader::html::flat
