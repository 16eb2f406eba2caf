#include "sorvane/indexer/vector/file_reindex.hpp"

#include <exception>
#include <utility>

#include "base/hashing.hpp"
#include "base/json_values.hpp"
#include "platform/progress/progress_line.hpp"

namespace sorvane::indexer::vector {

namespace {

// What a copy keeps besides the record's text and metadata. The copy's own chunk_id and file_id
// stand in the metadata where the original's were, so that a store keeping records by chunk_id
// keeps the copy apart from the original.
constexpr const char* kCopyFlag = "reindex_saved";
constexpr const char* kCopyOf = "reindex_saved_id";
constexpr const char* kCopyChunkId = "reindex_saved_chunk_id";
constexpr const char* kCopyFileId = "reindex_saved_file_id";
// Copies are read back a group at a time, with offsets inside a group only, far below the
// most a search engine pages through.
constexpr const char* kCopyGroup = "reindex_saved_group";
constexpr const char* kCopyPosition = "reindex_saved_position";
constexpr std::int64_t kCopiesPerGroup = 1000;

std::string metadata_field(const char* key) { return std::string("metadata.") + key; }

}  // namespace

VectorDBIndexer::Reindex::Reindex(const VectorDBIndexer& indexer, VectorDataStore& store, const Json& file_id,
                                  std::string shown_file_id)
    : indexer_(indexer),
      store_(store),
      file_id_(file_id),
      shown_file_id_(std::move(shown_file_id)),
      retired_id_(retired_id_of(file_id)),
      damaged_id_("reindex-damaged-" + retired_id_.substr(std::string("reindex-").size())) {}

std::string VectorDBIndexer::Reindex::retired_id_of(const Json& file_id) {
  // The host's literal tells a text from a number of the same digits.
  return "reindex-" + base::sha256_hex(host_repr(file_id)).substr(0, 32);
}

template <class Step>
void VectorDBIndexer::Reindex::ignoring_missing_index(Step step) {
  try {
    step();
  } catch (const std::exception&) {
    if (!indexer_.failures_->missing_index(std::current_exception())) throw;
  }
}

Filter VectorDBIndexer::Reindex::copies_filter() const {
  return Filter::and_(file_filter(retired_id_), Filter::eq(metadata_field(kCopyFlag), true));
}

ChunkRecord VectorDBIndexer::Reindex::copy_of(const ChunkRecord& record, std::int64_t position) const {
  ChunkRecord copy;
  copy.id = "reindex-saved-" + base::sha256_hex(retired_id_ + "\n" + record.id).substr(0, 32);
  copy.content = record.content;
  copy.metadata = record.metadata.is_object() ? record.metadata : Json::object();
  Json& metadata = copy.metadata;
  if (const auto chunk_id = metadata.find("chunk_id"); chunk_id != metadata.end()) metadata[kCopyChunkId] = *chunk_id;
  if (const auto file_id = metadata.find("file_id"); file_id != metadata.end()) metadata[kCopyFileId] = *file_id;
  metadata["chunk_id"] = copy.id;
  metadata["file_id"] = retired_id_;
  metadata[kCopyFlag] = true;
  metadata[kCopyOf] = record.id;
  metadata[kCopyGroup] = position / kCopiesPerGroup;
  metadata[kCopyPosition] = position;
  return copy;
}

std::optional<ChunkRecord> VectorDBIndexer::Reindex::original_of(const ChunkRecord& copy) {
  if (!copy.metadata.is_object()) return std::nullopt;
  const auto original_id = copy.metadata.find(kCopyOf);
  if (original_id == copy.metadata.end() || !original_id->is_string()) return std::nullopt;
  ChunkRecord record;
  record.id = original_id->get<std::string>();
  record.content = copy.content;
  record.metadata = copy.metadata;
  Json& metadata = record.metadata;
  for (const auto& [key, saved] : {std::pair{"chunk_id", kCopyChunkId}, std::pair{"file_id", kCopyFileId}}) {
    if (const auto value = metadata.find(saved); value != metadata.end()) metadata[key] = *value;
    else metadata.erase(key);
  }
  for (const char* key : {kCopyFlag, kCopyOf, kCopyChunkId, kCopyFileId, kCopyGroup, kCopyPosition})
    metadata.erase(key);
  return record;
}

void VectorDBIndexer::Reindex::move_retired_back() {
  Json patch = Json::object();
  patch["file_id"] = file_id_;
  ignoring_missing_index([&] { store_.update_metadata(patch, file_filter(retired_id_)); });
}

std::int64_t VectorDBIndexer::Reindex::restore_copies(std::int64_t batch_size, std::int64_t retired_count) {
  std::int64_t restored = 0;
  std::vector<ChunkRecord> damaged;
  // A store that ignored the filter or the offset would answer pages for ever; what the retired
  // id holds bounds what can be read.
  for (std::int64_t group = 0; group <= retired_count / kCopiesPerGroup; ++group) {
    const Filter in_group = Filter::and_(copies_filter(), Filter::eq(metadata_field(kCopyGroup), group));
    std::int64_t offset = 0;
    while (offset < kCopiesPerGroup) {
      platform::datastore::QueryOptions page;
      page.limit = kCopiesPerGroup - offset;
      page.offset = offset;
      page.order_by = metadata_field(kCopyPosition);
      const std::vector<ChunkRecord> copies = store_.retrieve(in_group, page);
      if (copies.empty()) break;
      offset += static_cast<std::int64_t>(copies.size());
      std::vector<ChunkRecord> originals;
      originals.reserve(copies.size());
      for (const auto& copy : copies) {
        if (auto original = original_of(copy)) originals.push_back(std::move(*original));
        else damaged.push_back(copy);
      }
      restored += static_cast<std::int64_t>(originals.size());
      for (auto& batch : split_into_batches(std::move(originals), batch_size)) store_.create(batch);
    }
    if (offset == 0) break;
  }
  // Only once every page is read: moved away in between, they would shift the pages' offsets.
  set_aside(damaged);
  return restored;
}

void VectorDBIndexer::Reindex::set_aside(const std::vector<ChunkRecord>& damaged) {
  if (damaged.empty()) return;
  std::vector<ChunkRecord> moved;
  moved.reserve(damaged.size());
  for (const auto& copy : damaged) {
    indexer_.logger_.warning("A record kept by an interrupted re-index of file_id '%s' as a copy (record '%s') does not "
                             "name its original: it is set aside under file_id '%s'.",
                             shown_file_id_, copy.id, damaged_id_);
    ChunkRecord aside = copy;
    aside.metadata["file_id"] = damaged_id_;
    moved.push_back(std::move(aside));
  }
  // Written under the same record ids, they leave the retired id in place.
  for (const auto& batch : split_into_batches(std::move(moved), kCopiesPerGroup)) store_.create_unembedded(batch);
}

void VectorDBIndexer::Reindex::recover_interrupted(std::int64_t batch_size) {
  std::int64_t left = 0;
  ignoring_missing_index([&] { left = store_.count(file_filter(retired_id_)); });
  if (left <= 0) return;
  // A run retires the file's old chunks before it writes: what the file holds now are the new
  // chunks of the killed run. The records they replaced are put back (the file's own under the
  // retired id) before the copies go, so that a kill at any step here leaves it to do again.
  const DeleteAnswer written = delete_by_filter(store_, file_filter(file_id_));
  const std::int64_t restored = restore_copies(batch_size, left);
  delete_by_filter(store_, copies_filter());
  move_retired_back();
  indexer_.logger_.warning(
      "Recovered an interrupted re-index of file_id '%s': removed %s chunks it had written and put back the file's "
      "old chunks from file_id '%s' (%d records, %d of them copies of records its new chunks had replaced).",
      shown_file_id_, display_text(written.deleted), retired_id_, left, restored);
}

void VectorDBIndexer::Reindex::retire_old_chunks() {
  began_ = true;
  std::int64_t held = 0;
  ignoring_missing_index([&] { held = store_.count(file_filter(file_id_)); });
  // A file indexed for the first time has nothing to set aside: a store need not update.
  if (held <= 0) return;
  retired_ = true;
  Json patch = Json::object();
  patch["file_id"] = retired_id_;
  ignoring_missing_index([&] { store_.update_metadata(patch, file_filter(file_id_)); });
}

void VectorDBIndexer::Reindex::write(const Batches& batches, std::int64_t max_retries,
                                     const std::function<void()>& renew) {
  if (common::step_replaced<&VectorDBIndexer::process_batches>(indexer_)) {
    // The replacement writes all batches in one call: every record the new chunks replace is
    // copied first, so that a failure part way can still put each back.
    renew();
    std::int64_t number = 0;
    for (const auto& batch : batches) save_records_under(batch, ++number, max_retries);
    for (const auto& batch : batches) attempted_.insert(attempted_.end(), batch.begin(), batch.end());
    common::call_step<&VectorDBIndexer::process_batches>(indexer_, batches, VectorStoreRef{&store_, nullptr},
                                                         max_retries);
    return;
  }
  platform::progress::ProgressLine progress("Indexing batches", batches.size(), indexer_.progress_);
  std::int64_t number = 0;
  for (const auto& batch : batches) {
    ++number;
    renew();
    save_records_under(batch, number, max_retries);
    attempted_.insert(attempted_.end(), batch.begin(), batch.end());
    indexer_.write_batch(store_, batch, number, max_retries);
    progress.advance();
  }
}

void VectorDBIndexer::Reindex::drop_old_chunks() {
  const DeleteAnswer answer = delete_by_filter(store_, file_filter(retired_id_));
  if (answer.version_conflicts.value_or(0) > 0)
    indexer_.logger_.warning("Some replaced chunks of file_id '%s' remain under file_id '%s' (version_conflicts=%s).",
                             shown_file_id_, retired_id_, *answer.version_conflicts);
}

void VectorDBIndexer::Reindex::save_records_under(const std::vector<ChunkRecord>& batch, std::int64_t number,
                                                  std::int64_t max_retries) {
  // An id met earlier in the run holds a new chunk by now, or its old record is saved already.
  std::vector<std::string> ids;
  for (const auto& record : batch)
    if (seen_.insert(record.id).second) ids.push_back(record.id);
  if (ids.empty()) return;
  std::vector<ChunkRecord> found;
  ignoring_missing_index([&] { found = store_.retrieve_ids(ids); });
  if (found.empty()) return;
  std::vector<ChunkRecord> copies;
  copies.reserve(found.size());
  for (const auto& record : found)
    copies.push_back(copy_of(record, static_cast<std::int64_t>(saved_.size() + copies.size())));
  copying_ = true;
  indexer_.write_batch(store_, copies, number, max_retries, WriteKind::Unembedded);
  for (auto& record : found) saved_.push_back(std::move(record));
}

std::string VectorDBIndexer::Reindex::roll_back(std::int64_t batch_size) noexcept {
  if (!began_) return "";
  const std::string kept = "; the file's old chunks are kept under file_id '" + retired_id_ +
                           "' and the next index of the file puts them back";
  try {
    put_back(batch_size);
    return "";
  } catch (const std::exception&) {
    try {
      const std::string reason = "could not put back the old chunks: " + indexer_.failures_->text(std::current_exception());
      indexer_.logger_.error("Could not put back the old chunks of file_id '%s' (kept under file_id '%s'): %s",
                             shown_file_id_, retired_id_, indexer_.failures_->text(std::current_exception()));
      return reason + kept;
    } catch (...) {
      return "could not put back the old chunks" + kept;
    }
  } catch (...) {
    // A stop request while putting back (a second Ctrl-C): what the retired id still holds is
    // put right by the next index of the file, as after a run that was killed.
    try {
      indexer_.logger_.error("Stopped while putting back the old chunks of file_id '%s'; they are kept under file_id "
                             "'%s' until the next index of the file puts them back.",
                             shown_file_id_, retired_id_);
    } catch (...) {
    }
    return "stopped while putting back the old chunks" + kept;
  }
}

void VectorDBIndexer::Reindex::put_back(std::int64_t batch_size) {
  // Each step only once the one before it is done, so that a refusal (or a kill) anywhere
  // leaves the store as a killed run would, for the next index of the file to put right: the
  // records the new chunks replaced come back (the file's own under the retired id), then the
  // new chunks go, then the copies, and last the retired chunks are the file's again.
  for (auto& batch : split_into_batches(saved_, batch_size)) store_.create(batch);
  // Before the first batch the file holds old chunks only (those a failed retire step left).
  if (!attempted_.empty()) ignoring_missing_index([&] { delete_by_filter(store_, file_filter(file_id_)); });
  // New chunks that name another file are not found by this file's filter.
  std::unordered_set<std::string> saved_ids;
  for (const auto& record : saved_) saved_ids.insert(record.id);
  for (const auto& record : attempted_) {
    const auto owner = record.metadata.find("file_id");
    const auto chunk_id = record.metadata.find("chunk_id");
    if (saved_ids.count(record.id) || chunk_id == record.metadata.end() ||
        (owner != record.metadata.end() && *owner == file_id_))
      continue;
    const Filter written = owner == record.metadata.end() ? Filter::eq(METADATA_CHUNK_ID_KEY, *chunk_id)
                                                          : chunk_filter(*chunk_id, *owner);
    ignoring_missing_index([&] { delete_by_filter(store_, written); });
  }
  // The copies go before the retired chunks are the file's again: moved with them, they
  // would be chunks of the file.
  if (copying_) ignoring_missing_index([&] { delete_by_filter(store_, copies_filter()); });
  if (retired_) move_retired_back();
}

std::optional<std::vector<ChunkRecord>> VectorDBIndexer::Reindex::unfinished_old_chunks(VectorDataStore& store,
                                                                                    const Json& file_id) {
  const std::string retired_id = retired_id_of(file_id);
  const Filter retired = file_filter(retired_id);
  const std::int64_t held = store.count(retired);
  if (held <= 0) return std::nullopt;
  std::vector<ChunkRecord> kept;
  // The count bounds the reads, as for a store that ignored the offset.
  for (std::int64_t offset = 0, reads = 0; offset < held && reads <= held; ++reads) {
    platform::datastore::QueryOptions page;
    page.limit = held - offset;
    page.offset = offset;
    page.order_by = "metadata.order";
    std::vector<ChunkRecord> found = store.retrieve(retired, page);
    if (found.empty()) break;
    offset += static_cast<std::int64_t>(found.size());
    for (auto& record : found) kept.push_back(std::move(record));
  }
  std::unordered_set<std::string> present;
  for (const auto& record : kept)
    if (!is_copy(record)) present.insert(record.id);
  std::vector<ChunkRecord> chunks;
  for (auto& record : kept) {
    if (is_copy(record)) {
      // A copy of another file's record, of a record already put back, or one that names no
      // original is no chunk of this file.
      auto original = original_of(record);
      if (!original || present.count(original->id)) continue;
      const auto owner = original->metadata.find("file_id");
      if (owner == original->metadata.end() || *owner != retired_id) continue;
      record = std::move(*original);
    }
    if (!record.metadata.is_object()) record.metadata = Json::object();
    record.metadata["file_id"] = file_id;
    chunks.push_back(std::move(record));
  }
  return chunks;
}

bool VectorDBIndexer::Reindex::is_copy(const ChunkRecord& record) {
  if (!record.metadata.is_object()) return false;
  const auto flag = record.metadata.find(kCopyFlag);
  return flag != record.metadata.end() && *flag == true;
}

}  // namespace sorvane::indexer::vector
