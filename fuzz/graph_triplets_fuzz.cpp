// A language model's answer is untrusted text: reading triplets from it must never crash, and
// whatever it reads must survive the schema filter and a round trip through the graph store.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/graph_index/property_graph.hpp"
#include "platform/graph_index/sqlite_property_graph.hpp"

using namespace sorvane::platform::graph_index;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string answer(reinterpret_cast<const char*>(data), size);
  auto triplets = parse_triplets(answer);
  for (const auto& triplet : triplets)
    if (triplet.subject.name.empty() || triplet.object.name.empty() || triplet.relation.empty()) __builtin_trap();
  const auto kept = keep_fitting(triplets, std::nullopt, std::nullopt, sorvane::Json{{"P", {"R"}}});
  if (kept.size() > triplets.size()) __builtin_trap();
  if (!triplets.empty() && triplets.size() < 64) {
    SqlitePropertyGraph graph("");
    graph.upsert({"n", answer.substr(0, 64), sorvane::Json::object(), {}, "d"}, triplets);
    if (graph.triplets().size() != triplets.size()) __builtin_trap();
    graph.delete_by_document_id("d");
    if (!graph.triplets().empty()) __builtin_trap();
  }
  return 0;
}
