/*
 * Turns index nodes into graph chunks, reads their triplets and writes batches of them to a
 * property graph. Triplets stay raw JSON inside the node until read_triplets checks them, so a
 * node with malformed ones can be built and fails only when read. The upsert test uses a real
 * SQLite graph to show that a failed batch leaves it unchanged.
 */
#include "platform/graph_index/index_node.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.hpp"
#include "platform/graph_index/sqlite_property_graph.hpp"

namespace sorvane::platform::graph_index {
namespace {

// Builds a node with fixed metadata and no embedding. Its triplets are taken unchecked, which lets
// the tests below pass in malformed ones.
IndexNode node(std::string id, Json triplets, std::optional<std::string> document = std::nullopt) {
  IndexNode out;
  out.id = std::move(id);
  // Uses out.id because id has already been moved from.
  out.text = "text of " + out.id;
  out.metadata = Json{{"k", 1}};
  out.ref_doc_id = std::move(document);
  out.triplets = std::move(triplets);
  return out;
}

TEST(IndexNode, TheChunkCarriesTheDocumentAndTheEmbeddingWhenThereAreAny) {
  IndexNode plain = node("n1", Json::array());
  ChunkNode chunk = plain.chunk();
  EXPECT_EQ(chunk.id, "n1");
  EXPECT_EQ(chunk.text, "text of n1");
  EXPECT_EQ(chunk.metadata, (Json{{"k", 1}}));
  // An absent document becomes an empty string and an absent embedding an empty vector, so the
  // chunk itself has no optional state for them.
  EXPECT_EQ(chunk.document_id, "");
  EXPECT_TRUE(chunk.embedding.empty());
  IndexNode full = node("n2", Json::array(), "doc");
  full.embedding = std::vector<double>{0.5, 1.5};
  chunk = full.chunk();
  EXPECT_EQ(chunk.document_id, "doc");
  EXPECT_EQ(chunk.embedding, (std::vector<double>{0.5, 1.5}));
}

TEST(IndexNode, ReadsEntitiesAsNamesOrPairs) {
  const auto triplets =
      node("n", Json::parse(R"([["a", "R", ["b", "T"]], [["c", null], "S", ["d", "U"]]])")).read_triplets();
  ASSERT_EQ(triplets.size(), 2u);
  EXPECT_EQ(triplets[0].subject.name, "a");
  // A bare name has no type and gets an empty label. The pair ["c", null] below reads the same
  // way, so null is allowed as a type though not as a relation.
  EXPECT_EQ(triplets[0].subject.label, "");
  EXPECT_EQ(triplets[0].relation, "R");
  EXPECT_EQ(triplets[0].object.name, "b");
  EXPECT_EQ(triplets[0].object.label, "T");
  EXPECT_EQ(triplets[1].subject.name, "c");
  EXPECT_EQ(triplets[1].subject.label, "");
  EXPECT_EQ(triplets[1].relation, "S");
  EXPECT_TRUE(node("n", Json::array()).read_triplets().empty());
}

TEST(IndexNode, RefusesTripletsOfAnotherShape) {
  // The kind of error depends on the fault: a list of the wrong length is a ValueError, and a
  // value of the wrong type is a TypeError. For example, ["a", "R"] has two parts and gives the
  // first, while "aRb" is no list and gives the second.
  const struct {
    const char* triplets;
    bool type_error;
    const char* message;
  } cases[] = {
      {R"([["a", "R"]])", false, "A triplet is (subject, relation, object)"},
      {R"([["a", "R", "b", "c"]])", false, "A triplet is (subject, relation, object)"},
      {R"([["a", "R", ["b"]]])", false, "An entity is a name or a (name, type) pair"},
      {R"([[["a", "T", "x"], "R", "b"]])", false, "An entity is a name or a (name, type) pair"},
      {R"(["aRb"])", true, "A triplet is (subject, relation, object), not "},
      {R"([[1, "R", "b"]])", true, "An entity is a name or a (name, type) pair, not 1"},
      {R"([[[1, "T"], "R", "b"]])", true, "An entity name must be text"},
      {R"([[["a", 2], "R", "b"]])", true, "An entity type must be text"},
      {R"([["a", null, "b"]])", true, "A relation must be text"},
      {R"({"a": 1})", true, "The triplets are a list"},
  };
  for (const auto& c : cases) {
    try {
      node("n", Json::parse(c.triplets)).read_triplets();
      ADD_FAILURE() << "no error for " << c.triplets;
    } catch (const TypeError& error) {
      EXPECT_TRUE(c.type_error) << c.triplets;
      // Some type errors go on to show the offending value, so the expected text is matched just
      // as a prefix; rfind with position 0 can match at the start alone. Value errors are compared
      // whole.
      EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
    } catch (const ValueError& error) {
      EXPECT_FALSE(c.type_error) << c.triplets;
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

TEST(IndexNode, UpsertWritesEveryNodeOrNone) {
  SqlitePropertyGraph store("");
  IndexNode::upsert(store, {node("n1", Json::parse(R"([[["a", "P"], "KNOWS", ["b", "P"]]])"), "d1"),
                            node("n2", Json::array())});
  // "n2" has no triplets and is still stored as a chunk, while the single triplet comes from "n1".
  ASSERT_EQ(store.chunks().size(), 2u);
  EXPECT_EQ(store.chunks()[0].document_id, "d1");
  ASSERT_EQ(store.triplets().size(), 1u);
  EXPECT_EQ(store.triplets()[0].relation, "KNOWS");
  // A bad node anywhere in the batch is found before anything is written.
  EXPECT_THROW(IndexNode::upsert(store, {node("n3", Json::array()), node("n4", Json::parse(R"([["a"]])"))}),
               ValueError);
  // "n3" is well formed and comes before the bad "n4", so a count still at 2 shows that it was not
  // written ahead of the failure.
  EXPECT_EQ(store.chunks().size(), 2u);
}

}  // namespace
}  // namespace sorvane::platform::graph_index
