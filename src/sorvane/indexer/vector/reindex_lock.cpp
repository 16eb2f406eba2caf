/*
 * Keeps two re-indexes of one file apart by means of marker records in the vector store itself.
 * Constructing the lock writes a marker, then looks for other runs' markers under the same lock
 * id; a live one makes it withdraw its own and try again until the wait is over. While the lock is
 * held, renew_when_due keeps the marker fresh for runs on other hosts, and the destructor removes
 * it. Markers of runs that have ended are cleared by whichever run meets them.
 */
#include "sorvane/indexer/vector/reindex_lock.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "base/errors.hpp"
#include "base/hashing.hpp"
#include "base/interruption.hpp"
#include "base/json_values.hpp"
#include "base/uuid4.hpp"

namespace sorvane::indexer::vector {

using platform::datastore::ChunkRecord;
using platform::datastore::Filter;

namespace {

constexpr const char* kToken = "reindex_lock_token";
constexpr const char* kHost = "reindex_lock_host";
constexpr const char* kPid = "reindex_lock_pid";
constexpr const char* kStarted = "reindex_lock_started";
constexpr const char* kRenewed = "reindex_lock_renewed";
constexpr std::int64_t kMarkersPerRead = 100;

std::string metadata_field(const char* key) { return std::string("metadata.") + key; }

std::string host_name() {
  // The last byte stays zero, so the name is terminated even if gethostname cuts it short.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// When the process started, in clock ticks since boot: with the id, it names one process even
// after the id is given to another. "" where it cannot be read.
std::string process_started(std::int64_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold spaces; the fields after it do not.
  const auto end_of_name = text.rfind(')');
  // The last parenthesis is sought because the command name may contain one too. A process that
  // has ended has no stat file, so the text is empty and the answer is "".
  if (end_of_name == std::string::npos) return "";
  std::istringstream fields(text.substr(end_of_name + 1));
  std::string field;
  // Fields from the state (the third) on; the start time is the twenty-second.
  for (int number = 3; number <= 22 && (fields >> field); ++number)
    if (number == 22) return field;
  return "";
}

// Wall-clock time, because other processes and hosts compare it with their own; the waits inside
// this process use the steady clock instead.
std::int64_t seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A field of the wrong type counts as missing, so a malformed marker gives the fallback instead of
// an exception.
template <class T>
T value_or(const Json& metadata, const char* key, T fallback) {
  const auto found = metadata.find(key);
  if (found == metadata.end()) return fallback;
  if constexpr (std::is_same_v<T, std::string>) {
    return found->is_string() ? found->get<std::string>() : fallback;
  } else {
    return found->is_number_integer() ? found->get<T>() : fallback;
  }
}

bool process_is_gone(std::int64_t pid, const std::string& started) {
  // Zero and negative ids address process groups in kill, so they must not reach it; a marker
  // without a pid lands here as 0.
  if (pid <= 0) return true;
  // Signal 0 sends nothing and only tests for the process. Any error but ESRCH, such as EPERM for
  // another user's process, means that it exists.
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
  // A marker started at tick 500 whose pid now belongs to a process started at tick 900 is from an
  // earlier process. Without a recorded start, the existing pid is taken as the holder.
  return !started.empty() && process_started(pid) != started;
}

// Whether the run that wrote the marker can no longer be running.
bool stale(const Json& metadata) {
  const std::string host = value_or<std::string>(metadata, kHost, "");
  // On the same host the process table decides, so a killed run's marker is stale at once and a
  // running one's never is, however old its renewal.
  if (!host.empty() && host == host_name())
    return process_is_gone(value_or<std::int64_t>(metadata, kPid, 0), value_or<std::string>(metadata, kStarted, ""));
  // From another host only the renewal time can be judged; a missing one reads as 0, the epoch,
  // and so as long expired.
  const auto renewed = value_or<std::int64_t>(metadata, kRenewed, 0);
  return seconds_now() - renewed > std::chrono::duration_cast<std::chrono::seconds>(ReindexLock::STALE_AFTER).count();
}

std::string holder_of(const Json& metadata) {
  return "process " + std::to_string(value_or<std::int64_t>(metadata, kPid, 0)) + " on host '" +
         value_or<std::string>(metadata, kHost, "") + "'";
}

}  // namespace

// Sleeps in slices of at most STOP_CHECK_INTERVAL, so that a stop request need not wait for the
// whole duration.
void sleep_answering_stops(std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, base::STOP_CHECK_INTERVAL));
    base::check_stop();
  }
}

std::string ReindexLock::lock_id_of(const Json& file_id) {
  return "reindex-lock-" + base::sha256_hex(host_repr(file_id)).substr(0, 32);
}

ReindexLock::ReindexLock(platform::datastore::VectorDataStore& store, const Json& file_id, std::string shown_file_id,
                         const platform::logging::Logger& logger, const Pause& pause, std::chrono::milliseconds wait)
    : store_(store),
      file_id_(file_id),
      shown_file_id_(std::move(shown_file_id)),
      logger_(logger),
      lock_id_(lock_id_of(file_id)),
      token_(base::uuid4()) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::minstd_rand jitter(std::random_device{}());
  for (;;) {
    // Writing comes before looking: of two runs starting together, at least the later writer finds
    // the other's marker, given a store whose reads show finished writes.
    renew();
    std::string holder;
    try {
      holder = other_holder();
    } catch (...) {
      // The destructor does not run for a constructor that throws, so the marker has to be removed
      // here.
      take_back();
      throw;
    }
    if (holder.empty()) return;
    take_back();
    // Tested after an attempt, so even a wait of zero tries once. Otherwise the pause is 100 to
    // 399 ms.
    if (std::chrono::steady_clock::now() >= deadline)
      throw ValueError("Another re-index of file_id '" + shown_file_id_ + "' is running (" + holder +
                       "); nothing was written. Index the file again once it has finished.");
    // Apart in time, two runs that stepped back at once do not meet again.
    pause(std::chrono::milliseconds(100 + static_cast<int>(jitter() % 300)));
  }
}

ReindexLock::~ReindexLock() { take_back(); }

ChunkRecord ReindexLock::marker() const {
  ChunkRecord record;
  // The id depends only on the lock id and this run's token, so each renewal writes under the same
  // record id.
  record.id = "reindex-lock-" + base::sha256_hex(lock_id_ + "\n" + token_).substr(0, 32);
  record.content = "re-index lock";
  record.metadata = Json::object();
  record.metadata["chunk_id"] = record.id;
  record.metadata["file_id"] = lock_id_;
  record.metadata[kToken] = token_;
  record.metadata[kHost] = host_name();
  record.metadata[kPid] = static_cast<std::int64_t>(getpid());
  record.metadata[kStarted] = process_started(getpid());
  record.metadata[kRenewed] = seconds_now();
  return record;
}

void ReindexLock::renew() {
  // Set before the write, since a create that throws may still have stored the marker; take_back
  // then knows to remove it.
  written_ = true;
  store_.create_unembedded({marker()});
  // Reached only when the write succeeded, so a failed renewal remains due.
  renewed_at_ = std::chrono::steady_clock::now();
}

void ReindexLock::renew_when_due() {
  // Renewing after a third of STALE_AFTER leaves the other two thirds for a slow step between
  // calls.
  if (std::chrono::steady_clock::now() - renewed_at_ >= STALE_AFTER / 3) renew();
}

std::string ReindexLock::other_holder() {
  const Filter markers = Filter::eq("metadata.file_id", lock_id_);
  const std::int64_t total = store_.count(markers);
  std::string holder;
  std::vector<std::string> stale_tokens;
  // A store that ignored the offset would answer pages for ever; the count bounds the reads.
  for (std::int64_t offset = 0, reads = 0; offset < total && reads <= total; ++reads) {
    platform::datastore::QueryOptions page;
    page.limit = kMarkersPerRead;
    page.offset = offset;
    // Ordering by token keeps the pages consistent with each other. With 250 markers the reads
    // start at 0, 100 and 200.
    page.order_by = metadata_field(kToken);
    const std::vector<ChunkRecord> found = store_.retrieve(markers, page);
    if (found.empty()) break;
    offset += static_cast<std::int64_t>(found.size());
    for (const auto& record : found) {
      const Json& metadata = record.metadata;
      const std::string token = value_or<std::string>(metadata, kToken, "");
      if (token == token_) continue;
      if (stale(metadata)) {
        // Removal waits until the paging is over, because deleting in between would shift the
        // offsets and skip markers.
        stale_tokens.push_back(token);
        logger_.warning("Removing the lock of a re-index of file_id '%s' that is no longer running (%s).",
                        shown_file_id_, holder_of(metadata));
      } else if (holder.empty()) {
        holder = holder_of(metadata);
      }
    }
  }
  for (const auto& token : stale_tokens)
    store_.remove(Filter::and_(markers, Filter::eq(metadata_field(kToken), token)), false);
  return holder;
}

void ReindexLock::take_back() noexcept {
  if (!written_) return;
  try {
    store_.remove(Filter::and_(Filter::eq("metadata.file_id", lock_id_), Filter::eq(metadata_field(kToken), token_)),
                  false);
    // Cleared only once the removal went through, so after a failure a later call tries again.
    written_ = false;
  } catch (...) {
    // An interruption or a store that refuses: the marker stays until a run finds it stale.
    try {
      logger_.warning("Could not remove the lock of this re-index of file_id '%s'; the next re-index of the file "
                      "removes it once this process has ended.",
                      shown_file_id_);
    } catch (...) {
    }
  }
}

}  // namespace sorvane::indexer::vector
