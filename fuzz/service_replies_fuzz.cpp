// Replies of the search engine and of the embedding service are untrusted bytes: reading them
// must either give well-formed records or raise the library's ValueError, never crash or leak
// an error of the JSON library.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/datastore/elastic_data_store.hpp"
#include "platform/inference/openai_em_invoker.hpp"
#include "platform/graph_index/property_graph.hpp"

using namespace sorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t count = data[0] % 8;
  const Json reply = Json::parse(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), nullptr, false);
  if (reply.is_discarded()) return 0;
  try {
    const auto records = platform::datastore::ElasticDataStore::read_search_hits(reply, "elasticsearch");
    for (const auto& record : records)
      if (!record.metadata.is_object()) __builtin_trap();
  } catch (const ValueError&) {
  }
  try {
    const auto vectors = platform::inference::read_openai_embeddings(reply, count);
    if (vectors.size() != count) __builtin_trap();
  } catch (const ValueError&) {
  }
  (void)platform::inference::text_member(reply, "error");
  return 0;
}
