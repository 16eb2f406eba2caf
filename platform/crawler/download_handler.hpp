#pragma once
// Download handlers other than the engine's own HTTP download: a browser that renders pages,
// a remote rendering service. The setting DOWNLOAD_HANDLERS maps a scheme ("http", "https") to
// a handler name; a handler registered under that name gets the scheme's requests that it
// `accepts`, every other request takes the engine's plain download. A name that nobody
// registered fails the crawl at its start with a clear error.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/crawler/crawl_types.hpp"
#include "platform/crawler/settings.hpp"

namespace sorvane::platform::crawler {

struct HandlerOutcome {
  bool ok = false;
  std::shared_ptr<CrawlResponse> response;  // when ok
  CrawlFailure failure;                     // when not ok
};

class DownloadHandler {
 public:
  virtual ~DownloadHandler() = default;
  // Whether this handler downloads the request (a browser handler takes only the requests
  // that ask for the browser).
  virtual bool accepts(const CrawlRequest& request) const = 0;
  // Starts the download and returns at once; `done` is called exactly once, from any thread.
  virtual void fetch(const CrawlRequest& request, std::function<void(HandlerOutcome)> done) = 0;
  // Called once when the crawl ends, also when it ends early with downloads still running:
  // waits for or cancels them, so that no `done` is called after it returns, and releases
  // what the handler holds.
  virtual void close() {}
};

// A handler whose downloads block: each runs on a thread of its own (the engine bounds how many
// run at once by its concurrency settings). Errors thrown by `download` become failures:
// http::RequestError by its kind, anything else as "DownloadError". A subclass calls close()
// in its own destructor, so no thread runs `download` on a half-destroyed object.
class BlockingDownloadHandler : public DownloadHandler {
 public:
  ~BlockingDownloadHandler() override;
  void fetch(const CrawlRequest& request, std::function<void(HandlerOutcome)> done) final;
  void close() override;
  // Threads started and not yet joined: those still downloading and those ended since the last
  // fetch. Finished threads are joined as new downloads start, so a long crawl keeps no pile.
  size_t thread_count();

 protected:
  virtual CrawlResponse download(const CrawlRequest& request) = 0;

 private:
  std::mutex mutex_;
  uint64_t next_thread_id_ = 0;
  std::map<uint64_t, std::thread> running_;
  std::vector<std::thread> finished_;
};

using HandlerFactory = std::function<std::shared_ptr<DownloadHandler>(const Settings&)>;

// Registers a handler under `name` (replacing an earlier one of that name).
void register_download_handler(const std::string& name, HandlerFactory factory);
// The factory registered under `name`; empty when none.
HandlerFactory find_download_handler(const std::string& name);

// The failure kind of an HTTP-layer error, and whether a repetition may help.
CrawlFailure failure_from_request_error(const http::RequestError& error);

}  // namespace sorvane::platform::crawler
