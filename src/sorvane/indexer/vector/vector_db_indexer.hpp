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

class VectorDBIndexer {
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
  // "total" counts the elements on success and is 0 on failure.
  Json index_file_chunks(VectorDataStore& store, const Json& elements, const Json& file_id,
                         const BatchSettings& settings = {}) const;
  Json delete_file_chunks(VectorDataStore& store, const Json& file_id) const;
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
  Json delete_chunk(VectorDataStore& store, const Json& chunk_id, const Json& file_id) const;

  // The steps the operations are made of.
  static ChunkRecord to_chunk(const model::Element& element);
  static std::vector<ChunkRecord> to_chunks(const std::vector<model::Element>& elements);
  static std::vector<model::Element> to_elements(const std::vector<ChunkRecord>& chunks);
  // Consecutive slices of at most `batch_size` items; ValueError for a size not greater than 0.
  template <class T>
  static std::vector<std::vector<T>> split_into_batches(std::vector<T> items, std::int64_t batch_size);
  // Writes the batches in order; a retryable failure is tried again at once, up to
  // `max_retries` attempts in all. Raises the failure of the first batch that fails for good.
  // `written`, when given, counts the records of the batches written (also when one fails).
  void process_batches(VectorDataStore& store, const Batches& batches, std::int64_t max_retries,
                       std::size_t* written = nullptr) const;
  // Deletes what matches, letting the search engines proceed past version conflicts.
  static DeleteAnswer delete_by_filter(VectorDataStore& store, const Filter& filter);

  static Filter file_filter(const Json& file_id);
  static Filter chunk_filter(const Json& chunk_id, const Json& file_id);

  const platform::logging::Logger& logger() const { return logger_; }
  const StoreFailures& failures() const { return *failures_; }

 private:
  template <class Body>
  Json guarded(Body body, Json failure) const;
  class Reindex;
  void write_batches(VectorDataStore& store, std::vector<ChunkRecord> records, const BatchSettings& settings,
                     std::size_t* written = nullptr) const;
  enum class WriteKind { Embedded, Unembedded };
  // Writes one batch, trying a retryable failure again up to `max_retries` attempts in all;
  // `number` counts batches from 1 for the log. Unembedded: records stored without vectors.
  void write_batch(VectorDataStore& store, const std::vector<ChunkRecord>& batch, std::int64_t number,
                   std::int64_t max_retries, WriteKind kind = WriteKind::Embedded) const;
  Json delete_matching(VectorDataStore& store, const Filter& filter, const std::string& what,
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
