#pragma once
// One re-index of a file's chunks, all or nothing, also when the process is killed part way.
//
// The file's old chunks are first moved under a file id that names this file's re-index (its
// retired id), so that the new chunks can be written beside them and either set be removed by
// one delete by filter, however many chunks there are. A new chunk written under the id of a
// stored record replaces it, so each batch first copies the records under its ids to records of
// their own, kept under the retired id too and marked as copies. Deleting what the retired id
// holds is the step that makes the run take effect: the old chunks and the copies go at once.
//
// A run that fails puts the store back from what it read. A run that was killed leaves records
// under the retired id; the next re-index of the file finds them there and puts the file's old
// chunks back before it starts.

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "sorvane/indexer/vector/vector_db_indexer.hpp"

namespace sorvane::indexer::vector {

class VectorDBIndexer::Reindex {
 public:
  Reindex(const VectorDBIndexer& indexer, VectorDataStore& store, const Json& file_id);

  // The file id the old chunks of `file_id` are kept under while it is re-indexed.
  static std::string retired_id_of(const Json& file_id);

  // Puts right what a killed re-index of the file left: the chunks it wrote go, the records
  // they replaced come back from their copies, the retired chunks are the file's again. Logs
  // what it found at warning level; with nothing left over it only counts.
  void recover_interrupted(std::int64_t batch_size);
  void retire_old_chunks();
  void write(const Batches& batches, std::int64_t max_retries);
  void drop_old_chunks();
  // Puts the store back as it was before the run, as far as the store lets it; what cannot be
  // put back is logged. A new chunk is removed only once the record it replaced is back.
  void roll_back(std::int64_t batch_size) noexcept;

 private:
  template <class Step>
  void ignoring_missing_index(Step step);
  // Reads the records the batch's new chunks will replace and stores their copies.
  void save_records_under(const std::vector<ChunkRecord>& batch, std::int64_t number, std::int64_t max_retries);
  ChunkRecord copy_of(const ChunkRecord& record, std::int64_t position) const;
  static ChunkRecord original_of(const ChunkRecord& copy);
  Filter copies_filter() const;
  // Writes back the originals of the copies a killed run left; answers how many.
  std::int64_t restore_copies(std::int64_t batch_size, std::int64_t retired_count);
  void move_retired_back();
  // roll_back's work; what the store refuses is logged, a stop request leaves it.
  void put_back(std::int64_t batch_size);

  const VectorDBIndexer& indexer_;
  VectorDataStore& store_;
  const Json& file_id_;
  const std::string retired_id_;
  bool retired_ = false;
  bool copying_ = false;
  std::unordered_set<std::string> seen_;
  std::vector<ChunkRecord> saved_;      // the records the new chunks replace, as they were
  std::vector<ChunkRecord> attempted_;  // the new chunks of every batch begun
};

}  // namespace sorvane::indexer::vector
