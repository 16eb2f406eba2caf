// Which Chroma store the options open: the local one unless a server host is named.

#include "platform/datastore/chroma_store_options.hpp"

#include <gtest/gtest.h>

#include "platform/datastore/chroma_data_store.hpp"
#include "platform/datastore/chroma_http_data_store.hpp"

namespace sorvane::platform::datastore {
namespace {

// Turns each text into {length, 1.0}, so "text" gives {4, 1}. The constant second part keeps even
// an empty text from giving a zero vector.
class LengthEmbedder : public inference::EmInvoker {
 public:
  std::vector<inference::Embedding> embed_texts(const std::vector<std::string>& texts) const override {
    std::vector<inference::Embedding> out;
    for (const auto& text : texts) out.push_back({static_cast<double>(text.size()), 1.0});
    return out;
  }
};

TEST(ChromaStoreOptions, LocalWithoutHostServerWithOne) {
  ChromaStoreOptions options;
  options.collection_name = "c";
  options.port = 9;  // not used without a host
  auto local = options.open(std::make_shared<LengthEmbedder>());
  // The engine name is "chroma" for both kinds of store, so the cast is what tells them apart.
  // ASSERT stops the test before a pointer of the wrong kind is used.
  ASSERT_NE(dynamic_cast<ChromaDataStore*>(local.get()), nullptr);
  local->create({ChunkRecord{"a", "text", Json::object()}});
  EXPECT_EQ(local->count(std::nullopt), 1);

  // Setting the host is the one change between the two opens; the port set earlier still stands.
  options.host = "127.0.0.1";
  auto remote = options.open(std::make_shared<LengthEmbedder>());
  EXPECT_NE(dynamic_cast<ChromaHttpDataStore*>(remote.get()), nullptr);
  EXPECT_EQ(remote->engine(), "chroma");
}

}  // namespace
}  // namespace sorvane::platform::datastore
