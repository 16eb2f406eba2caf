#pragma once
// The crawl engine: schedules requests, downloads them on libcurl's multi interface and hands
// back what came of each, one batch of events per `poll`. It owns every crawl-wide rule: the
// duplicate filter (one download per canonical address), the off-site filter (allowed
// domains), robots.txt rules (ROBOTSTXT_OBEY), the depth limit, per-host queues served fewest-
// busy first, concurrency limits (CONCURRENT_REQUESTS, CONCURRENT_REQUESTS_PER_DOMAIN),
// download delays and AutoThrottle, time-outs, repetitions of failed requests (RETRY_TIMES,
// RETRY_HTTP_CODES), decoding of compressed bodies under DOWNLOAD_MAXSIZE, and the limits that
// end a crawl early (CLOSESPIDER_PAGECOUNT, CLOSESPIDER_TIMEOUT). Callbacks only ever see 2xx
// responses as responses; other statuses arrive as "HttpError" failures unless the request or
// the settings allow them.
//
// Single-threaded: one caller adds requests and polls; transfers advance only inside `poll`.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/crawler/crawl_types.hpp"
#include "platform/crawler/settings.hpp"

namespace sorvane::platform::crawler {

struct CrawlStats {
  uint64_t scheduled = 0;
  uint64_t downloaded = 0;  // responses of any status
  uint64_t retries = 0;
  uint64_t failures = 0;
  uint64_t filtered_duplicate = 0;
  uint64_t filtered_offsite = 0;
  uint64_t filtered_depth = 0;
  uint64_t filtered_robots = 0;
  uint64_t bytes = 0;
};

class CrawlEngine {
 public:
  // Raises ValueError for a setting that cannot be read and for a download handler name that
  // no component registered.
  CrawlEngine(Settings settings, std::vector<std::string> allowed_domains);
  ~CrawlEngine();
  CrawlEngine(const CrawlEngine&) = delete;
  CrawlEngine& operator=(const CrawlEngine&) = delete;

  enum class AddResult { Scheduled, Duplicate, Offsite, DepthLimit, Closed };
  // Schedules a request; on Scheduled, `id` receives the identifier its event will carry.
  AddResult add(CrawlRequest request, uint64_t& id);

  // Advances the crawl until at least one event is ready and returns the events; an empty
  // result means the crawl is over (nothing queued, nothing in flight, or closed).
  std::vector<CrawlEvent> poll();

  // Ends the crawl: queued requests are dropped, transfers in flight are abandoned.
  void close(const std::string& reason);
  bool closed() const;
  // "finished", or the reason the crawl was closed ("closespider_pagecount", ...).
  std::string close_reason() const;
  const CrawlStats& stats() const;
  const Settings& settings() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace sorvane::platform::crawler
