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
// A run that fails puts the store back from what it read. A run that was killed, or one that
// could not put the store back, leaves records under the retired id; the next re-index of the
// file finds them there and puts the file's old chunks back before it starts. Until then (and
// while a run writes) a reader of the file's chunks is shown the old chunks from the retired id,
// so that it never sees a part of the new set.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "sorvane/indexer/vector/vector_db_indexer.hpp"

namespace sorvane::indexer::vector {

class VectorDBIndexer::Reindex {
 public:
  // `shown_file_id` is the file id as the log lines show it.
  Reindex(const VectorDBIndexer& indexer, VectorDataStore& store, const Json& file_id, std::string shown_file_id);

  // The file id the old chunks of `file_id` are kept under while it is re-indexed.
  static std::string retired_id_of(const Json& file_id);

  // Puts right what a killed re-index of the file left: the chunks it wrote go, the records
  // they replaced come back from their copies, the retired chunks are the file's again. Logs
  // what it found at warning level; with nothing left over it only counts.
  void recover_interrupted(std::int64_t batch_size);
  // Sets the file's chunks aside under the retired id; a file with none has nothing to set aside.
  void retire_old_chunks();
  // `renew` is called before each batch.
  void write(const Batches& batches, std::int64_t max_retries, const std::function<void()>& renew);
  void drop_old_chunks();
  // Puts the store back as it was before the run, as far as the store lets it. Answers "" when
  // it did, otherwise why not: what it could not put back stays under the retired id (the copies
  // of replaced records included) for the next index of the file. A new chunk is removed only
  // once the record it replaced is back, and a copy only once its original is.
  std::string roll_back(std::int64_t batch_size) noexcept;

  // The file's chunks as a run that has not finished (or was killed) leaves them to be read: the
  // old chunks kept under the retired id, with the records the new chunks replaced read from
  // their copies, in no particular order. Nothing when no run of the file is unfinished.
  static std::optional<std::vector<ChunkRecord>> unfinished_old_chunks(VectorDataStore& store, const Json& file_id);

 private:
  template <class Step>
  void ignoring_missing_index(Step step);
  // Reads the records the batch's new chunks will replace and stores their copies.
  void save_records_under(const std::vector<ChunkRecord>& batch, std::int64_t number, std::int64_t max_retries);
  ChunkRecord copy_of(const ChunkRecord& record, std::int64_t position) const;
  // Nothing for a copy that does not name its original.
  static std::optional<ChunkRecord> original_of(const ChunkRecord& copy);
  static bool is_copy(const ChunkRecord& record);
  Filter copies_filter() const;
  // Writes back the originals of the copies a killed run left; answers how many. A copy that
  // does not name its original is set aside under the file id `damaged_id_`, with a warning.
  std::int64_t restore_copies(std::int64_t batch_size, std::int64_t retired_count);
  void set_aside(const std::vector<ChunkRecord>& damaged);
  void move_retired_back();
  // roll_back's work, step by step; the first step the store refuses ends it.
  void put_back(std::int64_t batch_size);

  const VectorDBIndexer& indexer_;
  VectorDataStore& store_;
  const Json& file_id_;
  const std::string shown_file_id_;
  const std::string retired_id_;
  const std::string damaged_id_;
  bool began_ = false;
  bool retired_ = false;  // the retire step was tried (a store may have done a part of it)
  bool copying_ = false;
  std::unordered_set<std::string> seen_;
  std::vector<ChunkRecord> saved_;      // the records the new chunks replace, as they were
  std::vector<ChunkRecord> attempted_;  // the new chunks of every batch begun
};

}  // namespace sorvane::indexer::vector
