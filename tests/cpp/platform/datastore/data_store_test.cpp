// A data store's capabilities are reached only once switched on; its conditions read as the
// calls that make them.

#include "platform/datastore/data_store.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "base/errors.hpp"
#include "base/json_values.hpp"
#include "platform/datastore/chroma_data_store.hpp"

namespace sorvane::platform::datastore {
namespace {

// Gives the same vector for every text, one per text as the store expects. These tests look
// records up by filter, so the vectors need not differ.
class UnitEmbedder : public inference::EmInvoker {
 public:
  std::vector<inference::Embedding> embed_texts(const std::vector<std::string>& texts) const override {
    return std::vector<inference::Embedding>(texts.size(), inference::Embedding{1.0, 0.0});
  }
};

// Calls reach and returns the message of the AttributeError it throws, or a marker when nothing is
// thrown. Other exceptions pass through and fail the test. Callers name Capability themselves
// because it cannot be deduced from a lambda through std::function.
template <class Capability>
std::string refusal(const std::function<Capability()>& reach) {
  try {
    reach();
  } catch (const AttributeError& error) {
    return error.what();
  }
  return "(reached)";
}

TEST(DataStore, CapabilitiesOnlyOnceSwitchedOn) {
  DataStore data_store(std::make_shared<ChromaDataStore>(ChromaSettings{"c", ""}, std::make_shared<UnitEmbedder>()));
  EXPECT_EQ(data_store.engine(), "chroma");
  EXPECT_EQ(refusal<VectorCapability>([&] { return data_store.vector(); }),
            "The vector capability is not switched on; call with_vector()");
  EXPECT_EQ(refusal<FulltextCapability>([&] { return data_store.fulltext(); }),
            "The full-text capability is not switched on; call with_fulltext()");

  // Switches the capability on in the object itself, so later calls to vector() on the same
  // data_store succeed.
  data_store.with_vector();
  data_store.vector().create({ChunkRecord{"a", "one", Json{{"file_id", "f"}}}, ChunkRecord{"b", "two", Json::object()}});
  EXPECT_EQ(data_store.get_size(std::nullopt), 2);
  // Record "b" has no file_id and does not match, which leaves one of the two records.
  EXPECT_EQ(data_store.get_size(Filter::eq("metadata.file_id", "f")), 1);
  // Switching one capability on leaves the other off.
  EXPECT_EQ(refusal<FulltextCapability>([&] { return data_store.fulltext(); }),
            "The full-text capability is not switched on; call with_fulltext()");
  data_store.with_fulltext();
  // The record was created through the vector capability and is found through the full-text one,
  // so both must work on the same underlying store.
  const auto found = data_store.fulltext().retrieve(Filter::eq("id", "b"), {});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].content, "two");
}

TEST(Filter, ReadsAsTheCallsThatMakeIt) {
  const struct {
    Filter filter;
    const char* text;
  } cases[] = {
      {Filter::eq("metadata.file_id", "f"), "eq('metadata.file_id', 'f')"},
      {Filter::eq("x", "it's"), "eq('x', \"it's\")"},
      {Filter::eq("x", "tab\there\n\u00e9\u200b"), "eq('x', 'tab\\there\\n\u00e9\\u200b')"},
      {Filter::eq("n", 3), "eq('n', 3)"},
      {Filter::eq("n", -2.5), "eq('n', -2.5)"},
      {Filter::eq("n", 1e16), "eq('n', 1e+16)"},
      {Filter::eq("n", std::numeric_limits<std::uint64_t>::max()), "eq('n', 18446744073709551615)"},
      {Filter::eq("n", big_integer("-123456789012345678901234567890")), "eq('n', -123456789012345678901234567890)"},
      {Filter::eq("b", true), "eq('b', True)"},
      {Filter::eq("z", nullptr), "eq('z', None)"},
      {Filter::eq("l", Json::parse(R"([1, "a", [false], {"k": null}])")), "eq('l', [1, 'a', [False], {'k': None}])"},
      {Filter::eq("bytes", Json::binary({0x00, 'a', '\'', '\\', 0xff})), "eq('bytes', b\"\\x00a'\\\\\\xff\")"},
      {Filter::and_(Filter::eq("a", 1), Filter::and_(Filter::eq("b", 2), Filter::eq("c", 3))),
       "and_(eq('a', 1), and_(eq('b', 2), eq('c', 3)))"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.filter.to_text(), c.text);
}

}  // namespace
}  // namespace sorvane::platform::datastore
