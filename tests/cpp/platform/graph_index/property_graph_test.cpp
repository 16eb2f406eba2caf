/*
 * Covers the path of a triplet from model text to storage: parse_triplets reads triplets out of a
 * free-form answer, keep_fitting filters them by type, relation and schema, and
 * SqlitePropertyGraph stores them with the chunk they came from. The graph tests check that
 * deleting a document removes what only it supports, and that metadata comes back unchanged or is
 * refused.
 */
#include <gtest/gtest.h>

#include "base/errors.hpp"
#include "base/json_values.hpp"
#include "platform/graph_index/property_graph.hpp"
#include "platform/graph_index/sqlite_property_graph.hpp"

namespace sorvane::platform::graph_index {
namespace {

TEST(ParseTriplets, FindsTheArrayInProseAndSkipsBadItems) {
  // The bracket in the prose must not be taken for the array. Of the three items only the first is
  // usable: the second has a number as subject, and the third has neither subject nor object.
  const auto triplets = parse_triplets(
      "Sure [not json] here:\n```json\n[{\"subject\": {\"name\": \"A\", \"type\": \"P\"}, \"relation\": \"R\", "
      "\"object\": \"B\"}, {\"subject\": 1, \"relation\": \"R\", \"object\": \"B\"}, {\"relation\": \"R\"}]\n```");
  ASSERT_EQ(triplets.size(), 1u);
  EXPECT_EQ(triplets[0].subject.name, "A");
  EXPECT_EQ(triplets[0].subject.label, "P");
  EXPECT_EQ(triplets[0].object.name, "B");
  // An object given as a plain string carries no type, so its label is empty.
  EXPECT_EQ(triplets[0].object.label, "");
  for (const char* nothing : {"", "no array", "[", "]", "[1, 2", "{\"a\": []",
                              "[{\"subject\": \"\", \"relation\": \"R\", \"object\": \"B\"}]"})
    EXPECT_TRUE(parse_triplets(nothing).empty()) << nothing;
}

TEST(KeepFitting, AppliesTypesRelationsAndSchema) {
  const std::vector<Triplet> triplets = {{{"a", "P"}, "KNOWS", {"b", "P"}},
                                         {{"a", "P"}, "LIVES_IN", {"c", "City"}},
                                         {{"c", "City"}, "KNOWS", {"a", "P"}}};
  const std::vector<std::string> people = {"P"};
  // Both ends must be P, which only the first triplet meets.
  EXPECT_EQ(keep_fitting(triplets, people, std::nullopt, Json()).size(), 1u);
  EXPECT_EQ(keep_fitting(triplets, std::nullopt, std::vector<std::string>{"KNOWS"}, Json()).size(), 2u);
  // The schema lets P start only LIVES_IN and has no entry for City, so the first and third
  // triplets go.
  const auto schema_only = keep_fitting(triplets, std::nullopt, std::nullopt, Json{{"P", {"LIVES_IN"}}});
  ASSERT_EQ(schema_only.size(), 1u);
  EXPECT_EQ(schema_only[0].relation, "LIVES_IN");
}

TEST(SqlitePropertyGraph, DeletesADocumentWithItsRelationsAndOrphans) {
  SqlitePropertyGraph graph("");
  // One chunk names its document in its metadata, the other only as its document id.
  graph.upsert({"n1", "t1", Json{{"document_id", "d1"}}, {1.0}, ""}, {{{"a", "P"}, "KNOWS", {"b", "P"}}});
  graph.upsert({"n2", "t2", Json::object(), {}, "d2"}, {{{"a", ""}, "LIKES", {"c", "Q"}}});
  ASSERT_EQ(graph.triplets().size(), 2u);
  EXPECT_EQ(graph.triplets()[1].subject.label, "P");  // an empty label keeps the known one
  // The node a outlives d1 because the LIKES relation from n2 still uses it.
  EXPECT_EQ(graph.delete_by_document_id("d1"), 1u);
  const auto left = graph.triplets();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].relation, "LIKES");
  ASSERT_EQ(graph.chunks().size(), 1u);
  EXPECT_EQ(graph.chunks()[0].id, "n2");
  EXPECT_EQ(graph.chunks()[0].document_id, "d2");
  EXPECT_EQ(graph.delete_by_document_id("missing"), 0u);
  EXPECT_EQ(graph.delete_by_document_id("d2"), 1u);
  EXPECT_TRUE(graph.triplets().empty());
}

TEST(SqlitePropertyGraph, GivesChunkMetadataBackAndRefusesWhatItCouldNot) {
  SqlitePropertyGraph graph("");
  // The integer is 2 to the power 80, too big for 64 bits, so it comes back equal only if no step
  // narrows it to a machine integer or a double.
  const Json metadata = {{"big", big_integer("1208925819614629174706176")}, {"text", "caf\xc3\xa9"}};
  graph.upsert({"n1", "t1", metadata, {}, ""}, {});
  ASSERT_EQ(graph.chunks().size(), 1u);
  EXPECT_EQ(graph.chunks()[0].metadata, metadata);
  // The bytes encode the surrogate U+D800, which valid UTF-8 cannot contain.
  EXPECT_THROW(graph.upsert({"n2", "t2", Json{{"k", "lone \xed\xa0\x80"}}, {}, ""}, {}), ValueError);
  EXPECT_EQ(graph.chunks().size(), 1u);
}

}  // namespace
}  // namespace sorvane::platform::graph_index
