#include "platform/graph_index/implicit_path_extractor.hpp"

#include <gtest/gtest.h>

namespace sorvane::platform::graph_index {
namespace {

TEST(ImplicitPathExtractor, EachRelationshipRelatesTwoChunksInOrder) {
  EXPECT_EQ(ImplicitPathExtractor::triplets("n1", {{"NEXT", "n2"}, {"PARENT", "n0"}}),
            Json::parse(R"([[["n1", "Chunk"], "NEXT", ["n2", "Chunk"]], [["n1", "Chunk"], "PARENT", ["n0", "Chunk"]]])"));
  // The node's own id is passed on whatever it is.
  EXPECT_EQ(ImplicitPathExtractor::triplets(7, {{"R", "x"}})[0][0], Json::array({7, "Chunk"}));
  EXPECT_EQ(ImplicitPathExtractor::triplets("n1", {}), Json::array());
}

}  // namespace
}  // namespace sorvane::platform::graph_index
