/*
 * PropertyGraphIndex does its work through a Parts interface, and FakeParts implements that
 * interface in memory to record what it is asked. insert_nodes passes the node list through the
 * extractors in turn, embeds the resulting nodes if that is enabled and possible, then hands the
 * list to the store. The tests read the log for the order of these steps, and the recorded list
 * and embeddings for their results. A failure before the last step must leave the store untouched.
 */
#include "platform/graph_index/property_graph_index.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/errors.hpp"

namespace sorvane::platform::graph_index {
namespace {

// Nodes are {"text": ...} objects; extractors are functions of the list; every call is logged.
struct FakeParts : PropertyGraphIndex::Parts {
  // An empty optional means the extractor keeps the current list, and a value replaces it.
  std::vector<std::function<std::optional<Json>(const Json&)>> extractors;
  bool model = true;
  std::size_t extra_vectors = 0;  // vectors answered beyond one per text
  bool fewer_vectors = false;    // one vector fewer than texts
  std::vector<std::string> log;
  std::vector<Json> embedded_texts;
  // Null is distinct from an empty array, so a test can tell that nothing was written from an
  // empty list being written.
  Json written;  // the list the store was given; null until then
  Json embeddings = Json::object();

  std::size_t extractor_count() const override { return extractors.size(); }
  std::optional<Json> run_extractor(std::size_t index, const Json& nodes) override {
    // Logged before the extractor runs, so one that throws still leaves its entry.
    log.push_back("extract " + std::to_string(index));
    return extractors[index](nodes);
  }
  std::size_t node_count(const Json& nodes) override { return nodes.size(); }
  Json node_text(const Json& nodes, std::size_t index) override { return nodes[index]["text"]; }
  void set_node_embedding(const Json& nodes, std::size_t index, const Json& vector) override {
    // Keyed by text, so nodes in one test need distinct texts or the later vector overwrites the
    // earlier.
    embeddings[nodes[index]["text"].get<std::string>()] = vector;
  }
  bool has_embed_model() const override { return model; }
  std::vector<Json> embed(const std::vector<Json>& texts) override {
    log.push_back("embed");
    embedded_texts = texts;
    std::vector<Json> out;
    // Each vector holds its own position, [0.0] then [1.0], so a vector given to the wrong node
    // shows up.
    for (std::size_t i = 0; i < texts.size(); ++i) out.push_back(Json::array({static_cast<double>(i)}));
    for (std::size_t i = 0; i < extra_vectors; ++i) out.push_back(Json::array({9.0}));
    // pop_back on an empty vector is undefined, hence the check.
    if (fewer_vectors && !out.empty()) out.pop_back();
    return out;
  }
  void upsert_nodes(const Json& nodes) override {
    log.push_back("upsert");
    written = nodes;
  }
};

Json nodes(std::initializer_list<const char*> texts) {
  // Starts as an array so that no texts give [] and not null.
  Json out = Json::array();
  for (const char* text : texts) out.push_back(Json{{"text", text}});
  return out;
}

TEST(PropertyGraphIndex, ExtractorsRunInTurnAndAnAnswerReplacesTheList) {
  FakeParts parts;
  std::vector<Json> seen;
  parts.extractors = {
      [&](const Json& list) { seen.push_back(list); return std::optional<Json>(); },  // keeps the list
      [&](const Json& list) { seen.push_back(list); return std::optional<Json>(nodes({"b", "c"})); },
      [&](const Json& list) { seen.push_back(list); return std::optional<Json>(); },
  };
  // Embedding is switched off here, so the log has no embed entry although the fake has a model.
  PropertyGraphIndex(false).insert_nodes(parts, nodes({"a"}));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], nodes({"a"}));
  EXPECT_EQ(seen[1], nodes({"a"}));
  // The third extractor sees the second one's answer, and its own empty answer passes that list on
  // to the store.
  EXPECT_EQ(seen[2], nodes({"b", "c"}));
  EXPECT_EQ(parts.written, nodes({"b", "c"}));
  EXPECT_EQ(parts.log, (std::vector<std::string>{"extract 0", "extract 1", "extract 2", "upsert"}));
}

TEST(PropertyGraphIndex, EmbedsTheExtractedNodesBeforeWritingThem) {
  FakeParts parts;
  parts.extractors = {[](const Json&) { return std::optional<Json>(nodes({"x", "y"})); }};
  PropertyGraphIndex index(true);
  index.insert_nodes(parts, nodes({"a"}));
  EXPECT_EQ(parts.log, (std::vector<std::string>{"extract 0", "embed", "upsert"}));
  EXPECT_EQ(parts.embedded_texts, (std::vector<Json>{"x", "y"}));
  // The original node a was replaced before embedding, so it gets no vector.
  EXPECT_EQ(parts.embeddings, (Json{{"x", {0.0}}, {"y", {1.0}}}));
}

TEST(PropertyGraphIndex, EmbedsOnlyWhenAskedWithAModelAndNodes) {
  // Each case takes away just one of the three conditions: the switch, the model, or the nodes.
  const struct {
    bool embed_kg_nodes;
    bool model;
    Json nodes;
  } cases[] = {{false, true, nodes({"a"})}, {true, false, nodes({"a"})}, {true, true, nodes({})}};
  for (const auto& c : cases) {
    FakeParts parts;
    parts.model = c.model;
    PropertyGraphIndex(c.embed_kg_nodes).insert_nodes(parts, c.nodes);
    EXPECT_EQ(parts.log, std::vector<std::string>{"upsert"}) << c.embed_kg_nodes << c.model << c.nodes;
    // An empty list is still handed to the store, as the third case shows.
    EXPECT_EQ(parts.written, c.nodes);
  }
}

TEST(PropertyGraphIndex, AWrongNumberOfVectorsOrAFailingPartWritesNothing) {
  // Two texts get three vectors in the first pass and one in the second, so both directions of a
  // mismatch are covered.
  for (const bool fewer : {false, true}) {
    FakeParts parts;
    parts.extra_vectors = fewer ? 0 : 1;
    parts.fewer_vectors = fewer;
    try {
      PropertyGraphIndex(true).insert_nodes(parts, nodes({"a", "b"}));
      ADD_FAILURE() << "no error";
    } catch (const ValueError& error) {
      EXPECT_STREQ(error.what(), "The embedding model answered a wrong number of vectors");
    }
    EXPECT_TRUE(parts.written.is_null());
    // The count has to be checked before the first vector is assigned, or some nodes would already
    // carry one.
    EXPECT_TRUE(parts.embeddings.empty());
  }
  FakeParts parts;
  parts.extractors = {[](const Json&) -> std::optional<Json> { throw std::runtime_error("model down"); },
                      [](const Json&) { return std::optional<Json>(); }};
  EXPECT_THROW(PropertyGraphIndex(true).insert_nodes(parts, nodes({"a"})), std::runtime_error);
  // The second extractor, the embedding and the write are all skipped once the first extractor
  // throws.
  EXPECT_EQ(parts.log, std::vector<std::string>{"extract 0"});
  EXPECT_TRUE(parts.written.is_null());
}

}  // namespace
}  // namespace sorvane::platform::graph_index
