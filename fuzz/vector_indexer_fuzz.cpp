// Element lists come from callers and from earlier stages as they are: indexing them must never
// crash, must refuse what cannot be stored without touching the store, and what it reports as
// stored must be readable again, page by page and chunk by chunk.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "platform/logging/logger_manager.hpp"
#include "sorvane/indexer/vector/vector_db_indexer.hpp"

namespace {

using namespace sorvane;
using indexer::vector::VectorDBIndexer;
using platform::datastore::ChunkRecord;
using platform::datastore::DeleteAnswer;
using platform::datastore::Filter;
using platform::datastore::QueryOptions;

class SilentSink : public platform::logging::Sink {
 public:
  // Refuses each level for each logger, so callers that ask first can skip building the line;
  // write drops whatever is sent without asking.
  bool enabled(const std::string&, platform::logging::Level) const override { return false; }
  void write(const std::string&, platform::logging::Level, const std::string&) override {}
};

// Records in memory under their id; honours filters, order, offset and limit.
class MemoryStore : public platform::datastore::VectorDataStore {
 public:
  std::string engine() const override { return "memory"; }
  // A later record with the same id replaces the earlier one: ids a, b, a leave two records. The
  // number stored can therefore be smaller than the number of records passed in.
  void create(const std::vector<ChunkRecord>& records) override {
    for (const auto& record : records) records_[record.id] = record;
  }
  // Without a filter all records go. The flag in the second parameter has no effect here. erase
  // returns the next position, so the iterator is advanced by hand only when the record stays.
  DeleteAnswer remove(const std::optional<Filter>& filter, bool) override {
    std::int64_t deleted = 0;
    for (auto it = records_.begin(); it != records_.end();)
      if (!filter || filter->matches(fields(it->second))) {
        it = records_.erase(it);
        ++deleted;
      } else {
        ++it;
      }
    DeleteAnswer answer;
    answer.deleted = deleted;
    return answer;
  }
  // Merges at the top level only: keys the patch does not name stay, while a nested value is
  // replaced whole.
  void update_metadata(const Json& patch, const std::optional<Filter>& filter) override {
    for (auto& [id, record] : records_)
      if (!filter || filter->matches(fields(record)))
        for (const auto& [key, value] : patch.items()) record.metadata[key] = value;
  }
  // Filter, order, offset and limit are applied in this order, so paging counts matching records
  // only. Any order_by sorts by the metadata member "order", whatever field it names; the stable
  // sort leaves ties in id order, so repeated calls cut the same pages.
  std::vector<ChunkRecord> retrieve(const std::optional<Filter>& filter, const QueryOptions& options) override {
    std::vector<ChunkRecord> out;
    for (const auto& [id, record] : records_)
      if (!filter || filter->matches(fields(record))) out.push_back(record);
    if (options.order_by)
      std::stable_sort(out.begin(), out.end(), [](const ChunkRecord& a, const ChunkRecord& b) {
        return a.metadata.value("order", Json()) < b.metadata.value("order", Json());
      });
    // The offset is capped at the number of matches, which keeps the erase in range: with 10
    // matches, offset 8 and limit 4 the last 2 remain, and offset 12 leaves none.
    const auto skip = std::min<std::uint64_t>(out.size(), static_cast<std::uint64_t>(options.offset.value_or(0)));
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(skip));
    if (options.limit && out.size() > static_cast<std::uint64_t>(*options.limit))
      out.resize(static_cast<std::size_t>(*options.limit));
    return out;
  }
  std::int64_t count(const std::optional<Filter>& filter) override {
    return static_cast<std::int64_t>(retrieve(filter, {}).size());
  }
  std::size_t size() const { return records_.size(); }

 private:
  // The shape in which filters see a record; metadata stays nested under its own key.
  static Json fields(const ChunkRecord& record) {
    return Json{{"id", record.id}, {"content", record.content}, {"metadata", record.metadata}};
  }
  std::map<std::string, ChunkRecord> records_;
};

// Traps on an answer of the wrong shape, so that false means a proper refusal and nothing else.
// The error message must be a string on success too.
bool succeeded(const Json& answer) {
  if (!answer.is_object() || !answer.contains("success") || !answer["success"].is_boolean() ||
      !answer["error_message"].is_string())
    __builtin_trap();
  return answer["success"].get<bool>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A static initialiser runs once, on the first input, so the sink is not set again for each one.
  static const auto silence = platform::logging::set_sink(std::make_shared<SilentSink>());
  (void)silence;
  Json elements = Json::parse(data, data + size, nullptr, false);
  if (elements.is_discarded()) return 0;
  // A lone value becomes a list of one: {"text": "a"} is indexed as [{"text": "a"}], and null as
  // [null].
  if (!elements.is_array()) elements = Json::array({elements});

  const VectorDBIndexer indexer;
  MemoryStore store;
  const Json indexed = indexer.index_file_chunks(store, elements, "f", {3, 1});
  if (!succeeded(indexed)) {
    // A refusal is all or nothing: no element is reported and none is left in the store.
    if (indexed["total"] != 0 || store.size() != 0) __builtin_trap();
  } else {
    if (indexed["total"] != elements.size()) __builtin_trap();
    // Every stored chunk of the file is on exactly one page.
    const std::int64_t total = store.count(VectorDBIndexer::file_filter("f"));
    std::int64_t seen = 0;
    // The page bound ends the loop even if has_next stayed true. With 10 chunks the pages hold 4,
    // 4 and 2.
    for (std::int64_t page = 0; page < 64; ++page) {
      const Json answer = indexer.get_file_chunks(store, "f", page, 4);
      seen += static_cast<std::int64_t>(answer["chunks"].size());
      if (answer["pagination"]["total_chunks"] != total) __builtin_trap();
      if (!answer["pagination"]["has_next"].get<bool>()) break;
    }
    // 64 pages of 4 reach 256 chunks at most, so the sum is compared only up to that total.
    if (total <= 256 && seen != total) __builtin_trap();
  }

  // A store of its own, so that the size check after a refusal does not count records of the first
  // pass.
  MemoryStore chunks;
  const Json listed = indexer.index_chunks(chunks, elements, {2, 1});
  if (succeeded(listed)) {
    if (listed["total"] != elements.size()) __builtin_trap();
    // An empty list may succeed, but back() on it would be undefined.
    if (elements.empty()) return 0;
    // The last chunk is the one no later write replaced.
    const Json last = elements.back();
    // Success is taken to mean that both ids are present: operator[] on a const Json does not add
    // a missing member. The references point into last, which must outlive them.
    const Json& chunk_id = last["metadata"]["chunk_id"];
    const Json& file_id = last["metadata"]["file_id"];
    const Json found = indexer.get_chunk(chunks, chunk_id, file_id);
    if (found.is_null() || found["text"] != last["text"]) __builtin_trap();
    if (!succeeded(indexer.update_chunk(chunks, last))) __builtin_trap();
    if (!succeeded(indexer.update_chunk_metadata(chunks, chunk_id, file_id, last["metadata"]))) __builtin_trap();
    // Deletion comes last because the two updates need the chunk to be there; the lookup after it
    // must find nothing.
    if (!succeeded(indexer.delete_chunk(chunks, chunk_id, file_id))) __builtin_trap();
    if (!indexer.get_chunk(chunks, chunk_id, file_id).is_null()) __builtin_trap();
  } else if (chunks.size() != 0) {
    __builtin_trap();
  }
  return 0;
}
