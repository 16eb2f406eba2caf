#pragma once
// Keeps chunks in a vector data store: writes a file's chunks in batches (replacing the old
// ones), pages through them, reads, updates and deletes single chunks. Chunks come and go as
// element dictionaries; a stored chunk is addressed by its metadata's chunk_id and file_id.
//
// Write, update and delete operations answer a result object ({"success", "error_message",
// then "total" or "chunk_id"}) and report a store's failure there; the reads raise it.
// Interruptions of the host are never absorbed.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "platform/datastore/vector_data_store.hpp"
#include "platform/inference/em_invoker.hpp"
#include "platform/logging/logger_manager.hpp"
#include "platform/progress/progress_line.hpp"
#include "sorvane/common/step_table.hpp"
#include "sorvane/indexer/vector/reindex_lock.hpp"
#include "sorvane/indexer/vector/store_failures.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::indexer::vector {

using platform::datastore::ChunkRecord;
using platform::datastore::DeleteAnswer;
using platform::datastore::Filter;
using platform::datastore::VectorDataStore;

inline constexpr std::int64_t DEFAULT_BATCH_SIZE = 100;
inline constexpr std::int64_t DEFAULT_MAX_RETRIES = 3;
inline constexpr std::int64_t DEFAULT_CACHE_SIZE = 128;
inline constexpr const char* METADATA_CHUNK_ID_KEY = "metadata.chunk_id";
inline constexpr const char* METADATA_FILE_ID_KEY = "metadata.file_id";

struct BatchSettings {
  std::int64_t batch_size = DEFAULT_BATCH_SIZE;
  std::int64_t max_retries = DEFAULT_MAX_RETRIES;
};

using Batches = std::vector<std::vector<ChunkRecord>>;

[[noreturn]] void throw_batch_size_error();

// The store a step writes or deletes through, as it is handed from step to step (the host shows
// it as the store's vector capability). `owned` keeps a store the host made for one call alive.
struct VectorStoreRef {
  VectorDataStore* store = nullptr;
  std::shared_ptr<VectorDataStore> owned;
};

// The steps a subclass may replace are the table's rows after the class; every operation calls
// them through it. An answer of a replaced step is checked before it is used.
class VectorDBIndexer : public common::StepOwner {
 public:
  // `logger_name` names the logger of the log lines; `failures` tells store failures apart
  // (the default knows the native stores' and the model services' errors); `progress` takes the
  // progress line drawn while batches are written (none: the process's standard error);
  // `pause` waits while another run re-indexes the same file (none: the thread sleeps), at most
  // `lock_wait` in all.
  explicit VectorDBIndexer(std::string logger_name = "VectorDBIndexer",
                           std::shared_ptr<const StoreFailures> failures = nullptr,
                           platform::progress::ProgressWriter progress = nullptr, Pause pause = nullptr,
                           std::chrono::milliseconds lock_wait = REINDEX_LOCK_WAIT);

  // Checks the options that name a store (each must be given and not empty, the model must name
  // a provider in `providers` and the engine must be one of `engines`) and answers the model's
  // identifier. ValueError for the first fault.
  static platform::inference::ModelId choose_store(const Json& vectorizer_kwargs, const Json& db_engine,
                                                   const Json& db_config, const std::vector<std::string>& providers,
                                                   const std::vector<Json>& engines);

  // ValueError for a batch size or a retry count not greater than 0.
  static void validate_index_params(std::int64_t batch_size, std::int64_t max_retries);
  // ValueError for a size not greater than 0 or a negative page.
  static void validate_page(std::int64_t page, std::int64_t size);

  // Replaces the file's stored chunks with `elements`, all or nothing: after a success the file
  // holds exactly the new chunks, after a failure exactly its old ones (and any record a new
  // chunk overwrote is put back). Old chunks are set aside and removed by filter, whatever
  // their number. What a re-index of the file killed part way left is put right first. One
  // re-index of a file runs at a time (ReindexLock): another waits for it. A failure that could
  // not put the store back says so in error_message; the next index of the file puts it back.
  // "total" counts the elements on success and is 0 on failure. `shown_file_id` is the file id
  // as the log lines and messages show it, the caller's own text of it (a value the caller gave
  // as a tuple is held as a list); not given, its display text.
  Json index_file_chunks(VectorDataStore& store, const Json& elements, const Json& file_id,
                         const BatchSettings& settings = {},
                         const std::optional<std::string>& shown_file_id = std::nullopt) const;
  // `db_engine` is the engine the caller named, handed on to the delete step.
  Json delete_file_chunks(VectorDataStore& store, const Json& file_id, const Json& db_engine = nullptr) const;
  // {"chunks": element dictionaries in ascending "order", "pagination": {...}}. While a
  // re-index of the file has not finished (or was killed), the file's old chunks.
  Json get_file_chunks(VectorDataStore& store, const Json& file_id, std::int64_t page = 0,
                       std::int64_t size = 20) const;
  Json index_chunks(VectorDataStore& store, const Json& elements, const BatchSettings& settings = {}) const;
  Json index_chunk(VectorDataStore& store, const Json& element) const;
  // The stored chunk as an element dictionary, or null when there is none.
  Json get_chunk(VectorDataStore& store, const Json& chunk_id, const Json& file_id) const;
  Json update_chunk(VectorDataStore& store, const Json& element) const;
  Json update_chunk_metadata(VectorDataStore& store, const Json& chunk_id, const Json& file_id,
                             const Json& metadata) const;
  Json delete_chunk(VectorDataStore& store, const Json& chunk_id, const Json& file_id,
                    const Json& db_engine = nullptr) const;

  // The steps the operations are made of (their table is after the class).
  // ValueError for a batch size or a retry count not greater than 0.
  void check_index_params(std::int64_t batch_size, std::int64_t max_retries) const;
  // The element as a stored record: its text, its whole metadata, its chunk_id as the id.
  ChunkRecord convert_element_to_chunk(const model::Element& element) const;
  // One record per element, each made by the element step.
  std::vector<ChunkRecord> convert_elements_to_chunks(const std::vector<model::Element>& elements) const;
  std::vector<model::Element> convert_chunks_to_elements(const std::vector<ChunkRecord>& chunks) const;
  // Consecutive slices of at most `batch_size` records.
  Batches split_records(std::vector<ChunkRecord> full_list, std::int64_t batch_size) const;
  // Writes the batches in order; a retryable failure is tried again at once, up to
  // `max_retries` attempts in all. Raises the failure of the first batch that fails for good.
  void process_batches(const Batches& batches, VectorStoreRef vector_capability, std::int64_t max_retries) const;
  // Deletes what matches, letting the search engines proceed past version conflicts.
  DeleteAnswer vector_delete_by_filter(VectorStoreRef vector_capability, const Json& db_engine,
                                       const Filter& filters) const;

  // The same, for callers that take no replacement.
  static ChunkRecord to_chunk(const model::Element& element);
  static std::vector<model::Element> to_elements(const std::vector<ChunkRecord>& chunks);
  // Consecutive slices of at most `batch_size` items; ValueError for a size not greater than 0.
  template <class T>
  static std::vector<std::vector<T>> split_into_batches(std::vector<T> items, std::int64_t batch_size);
  static DeleteAnswer delete_by_filter(VectorDataStore& store, const Filter& filter);

  static Filter file_filter(const Json& file_id);
  static Filter chunk_filter(const Json& chunk_id, const Json& file_id);

  const platform::logging::Logger& logger() const { return logger_; }
  const StoreFailures& failures() const { return *failures_; }

 private:
  template <class Body>
  Json guarded(Body body, Json failure) const;
  class Reindex;
  // The records split and written by the steps, whatever replaces them.
  void write_batches(VectorDataStore& store, std::vector<ChunkRecord> records, const BatchSettings& settings) const;
  // The steps' answers, checked before they are used.
  std::vector<ChunkRecord> records_of(const std::vector<model::Element>& elements) const;
  std::vector<model::Element> elements_of(const std::vector<ChunkRecord>& chunks) const;
  Batches batches_of(std::vector<ChunkRecord> records, std::int64_t batch_size) const;
  enum class WriteKind { Embedded, Unembedded };
  // Writes one batch, trying a retryable failure again up to `max_retries` attempts in all;
  // `number` counts batches from 1 for the log. Unembedded: records stored without vectors.
  void write_batch(VectorDataStore& store, const std::vector<ChunkRecord>& batch, std::int64_t number,
                   std::int64_t max_retries, WriteKind kind = WriteKind::Embedded) const;
  Json delete_matching(VectorDataStore& store, const Json& db_engine, const Filter& filter, const std::string& what,
                       const std::string& done_message, const std::string& missing_message) const;
  Json existing_chunk(VectorDataStore& store, const Json& chunk_id, const Json& file_id) const;

  platform::logging::Logger logger_;
  std::shared_ptr<const StoreFailures> failures_;
  platform::progress::ProgressWriter progress_;
  Pause pause_;
  std::chrono::milliseconds lock_wait_;
};

template <class T>
std::vector<std::vector<T>> VectorDBIndexer::split_into_batches(std::vector<T> items, std::int64_t batch_size) {
  if (batch_size <= 0) throw_batch_size_error();
  std::vector<std::vector<T>> batches;
  const auto step = static_cast<std::uint64_t>(batch_size);
  for (std::size_t start = 0; start < items.size();) {
    const std::size_t end = start + static_cast<std::size_t>(std::min<std::uint64_t>(step, items.size() - start));
    batches.emplace_back(std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(start)),
                         std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(end)));
    start = end;
  }
  return batches;
}

}  // namespace sorvane::indexer::vector

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<indexer::vector::VectorDBIndexer> = step_table(
    step<&indexer::vector::VectorDBIndexer::check_index_params>("_validate_index_params",
                                                                 {"batch_size", "max_retries"}),
    step<&indexer::vector::VectorDBIndexer::convert_element_to_chunk>("_convert_element_to_chunk", {"element"}),
    step<&indexer::vector::VectorDBIndexer::convert_elements_to_chunks>("_convert_elements_to_chunks", {"elements"}),
    step<&indexer::vector::VectorDBIndexer::convert_chunks_to_elements>("_convert_chunks_to_elements", {"chunks"}),
    step<&indexer::vector::VectorDBIndexer::split_records>("_split_into_batches", {"full_list", "batch_size"}),
    step<&indexer::vector::VectorDBIndexer::process_batches>("_process_batches",
                                                              {"batches", "vector_capability", "max_retries"}),
    step<&indexer::vector::VectorDBIndexer::vector_delete_by_filter>("_vector_delete_by_filter",
                                                                      {"vector_capability", "db_engine", "filters"}));

}  // namespace sorvane::common
