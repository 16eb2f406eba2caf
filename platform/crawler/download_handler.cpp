/*
 * Runs each blocking download on a thread of its own and keeps a process-wide table of handler
 * factories by name. A thread starts out in running_, reports its outcome through `done`, then
 * moves its own handle to finished_, where the next fetch or close() joins it. One mutex per
 * handler guards both containers; the table has a separate one.
 */
#include "platform/crawler/download_handler.hpp"

#include <map>

namespace sorvane::platform::crawler {

namespace {

// Function-local statics are built on first use, so registration also works from a static
// initialiser in another source file.
std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, HandlerFactory>& registry() {
  static std::map<std::string, HandlerFactory> r;
  return r;
}

}  // namespace

// Finds both containers empty when the subclass has already called close(), so this second call
// does nothing.
BlockingDownloadHandler::~BlockingDownloadHandler() { BlockingDownloadHandler::close(); }

void BlockingDownloadHandler::fetch(const CrawlRequest& request, std::function<void(HandlerOutcome)> done) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Threads in finished_ have passed their last use of the handler; joining them is immediate.
  for (auto& t : finished_)
    if (t.joinable()) t.join();
  finished_.clear();
  const uint64_t id = next_thread_id_++;
  // The thread cannot reach its own hand-over below before it is in running_: that needs the lock.
  running_.emplace(id, std::thread([this, id, request, done = std::move(done)] {
    HandlerOutcome outcome;
    try {
      outcome.response = std::make_shared<CrawlResponse>(download(request));
      outcome.ok = true;
    } catch (const http::RequestError& e) {
      outcome.failure = failure_from_request_error(e);
    } catch (const std::exception& e) {
      outcome.failure = CrawlFailure{"DownloadError", e.what(), false};
    }
    // Called without the lock, so the callback may itself start another fetch; mutex_ is not
    // recursive.
    done(std::move(outcome));
    std::lock_guard<std::mutex> lock(mutex_);
    // Absent once close() has taken the threads over to join them itself.
    auto self = running_.find(id);
    if (self != running_.end()) {
      finished_.push_back(std::move(self->second));
      running_.erase(self);
    }
  }));
}

// Waits for running downloads rather than cancelling them. The handles are taken out under the
// lock but joined after its release, because an ending thread needs mutex_ to look itself up;
// joining while holding it would deadlock.
void BlockingDownloadHandler::close() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads.swap(finished_);
    for (auto& [id, t] : running_) threads.push_back(std::move(t));
    running_.clear();
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

size_t BlockingDownloadHandler::thread_count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_.size() + finished_.size();
}

void register_download_handler(const std::string& name, HandlerFactory factory) {
  std::lock_guard<std::mutex> lock(registry_mutex());
  registry()[name] = std::move(factory);
}

// Returns a copy, so the caller runs the factory without holding the registry lock.
HandlerFactory find_download_handler(const std::string& name) {
  std::lock_guard<std::mutex> lock(registry_mutex());
  auto it = registry().find(name);
  return it == registry().end() ? HandlerFactory() : it->second;
}

// Timeouts, connection errors and protocol errors are marked retryable; the remaining kinds, the
// default case included, are final.
CrawlFailure failure_from_request_error(const http::RequestError& error) {
  using Kind = http::RequestError::Kind;
  switch (error.kind()) {
    case Kind::Timeout:
    case Kind::ConnectTimeout:
      return {"TimeoutError", error.what(), true};
    case Kind::Connection:
      return {"ConnectionRefusedError", error.what(), true};
    case Kind::Protocol:
      return {"ConnectionLost", error.what(), true};
    case Kind::BodyTooLarge:
      return {"ResponseTooLarge", error.what(), false};
    case Kind::InvalidUrl:
      return {"NotSupported", error.what(), false};
    default:
      return {"DownloadError", error.what(), false};
  }
}

}  // namespace sorvane::platform::crawler
