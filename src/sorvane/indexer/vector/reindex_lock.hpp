#pragma once
// Keeps two re-indexes of one file apart, in one process or in many, on every kind of store the
// indexer drives: the lock is a record in the store itself, as every store can hold one.
//
// A run writes its own marker record under the file's lock id, then reads every marker there.
// It holds the lock when it saw no marker but its own; otherwise it takes its marker back, waits
// a while and tries again. Of two runs, the later reader always sees the earlier writer's
// marker, so two runs never both hold the lock (both may step back and try again). This needs a
// store that answers a read with every record written before it: the native stores do (the
// search engines are written with refresh); a store written in Python must too.
//
// A marker whose process is gone is stale and is removed by the next run: on the same host,
// a process id that no longer runs (or runs another program started since); from another host,
// a marker not renewed for STALE_AFTER. A holder renews its marker as it writes its batches.

#include <chrono>
#include <functional>
#include <string>

#include "platform/datastore/vector_data_store.hpp"
#include "platform/logging/logger_manager.hpp"

namespace sorvane::indexer::vector {

// Waits the given time; answers a stop request of the host (an Interruption) while it waits.
using Pause = std::function<void(std::chrono::milliseconds)>;
// Sleeps on the calling thread in short steps, asking the host whether to stop between them.
void sleep_answering_stops(std::chrono::milliseconds duration);

inline constexpr std::chrono::minutes REINDEX_LOCK_WAIT{10};

class ReindexLock {
 public:
  static constexpr std::chrono::minutes STALE_AFTER{15};

  // Waits up to `wait` for a re-index of the file by another run to end; then raises a
  // ValueError naming the file and the holder, having written nothing but its marker (taken
  // back again). `shown_file_id` is the file id as the messages show it.
  ReindexLock(platform::datastore::VectorDataStore& store, const Json& file_id, std::string shown_file_id,
              const platform::logging::Logger& logger, const Pause& pause, std::chrono::milliseconds wait);
  // Takes the marker back; a store that refuses leaves it for the next run to find stale.
  ~ReindexLock();
  ReindexLock(const ReindexLock&) = delete;
  ReindexLock& operator=(const ReindexLock&) = delete;

  // Writes the marker again with the time of now, so that other hosts keep it for live, once a
  // third of STALE_AFTER has gone by since it was last written.
  void renew_when_due();

  // The file id the markers of `file_id`'s re-indexes are kept under.
  static std::string lock_id_of(const Json& file_id);

 private:
  void renew();
  platform::datastore::ChunkRecord marker() const;
  // Answers a description of a live marker of another run, or "" when there is none; removes
  // the stale ones it meets.
  std::string other_holder();
  void take_back() noexcept;

  platform::datastore::VectorDataStore& store_;
  const Json& file_id_;
  const std::string shown_file_id_;
  const platform::logging::Logger& logger_;
  const std::string lock_id_;
  const std::string token_;
  bool written_ = false;
  std::chrono::steady_clock::time_point renewed_at_;
};

}  // namespace sorvane::indexer::vector
