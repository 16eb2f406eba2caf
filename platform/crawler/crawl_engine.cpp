/*
 * Runs a crawl from one polling loop: add filters requests and queues them per host, and poll
 * hands back events. Each pass of poll starts what the limits allow, drives the libcurl multi
 * handle and collects finished transfers and handler downloads. A finished download becomes an
 * event, a retry that goes back to its queue, or a robots.txt result that releases parked
 * requests. Queues, slots and events have no lock, so calls on one engine must not overlap; only
 * the list of completed handler downloads has a mutex, because handlers add to it from their own
 * threads.
 */
#include "platform/crawler/crawl_engine.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <queue>
#include <random>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "platform/crawler/canonical_url.hpp"
#include "platform/crawler/content_decoding.hpp"
#include "platform/crawler/download_handler.hpp"
#include "platform/crawler/robots_txt.hpp"
#include "platform/crawler/zyte_download_handler.hpp"
#include "platform/logging/logger_manager.hpp"
#include "platform/url/url_join.hpp"
#include "base/errors.hpp"

namespace sorvane::platform::crawler {

namespace {

// A time-out setting in seconds. Not-a-number or infinity is refused here rather than turned
// into an undefined conversion when the transfer is set up.
double finite_seconds(const Settings& settings, const char* name, double fallback) {
  const double value = settings.get_float(name, fallback);
  if (!std::isfinite(value)) throw ValueError(std::string(name) + " must be a finite number of seconds");
  return value;
}

// Seconds as the transfer layer's milliseconds; a bound beyond a year is no bound in practice,
// and the cap keeps the conversion in range (a request's own time-out may be infinite).
long curl_milliseconds(double seconds) {
  constexpr double kLongestMs = 365.0 * 24 * 3600 * 1000;
  // 180 seconds become 180000. Infinity and not-a-number both fail the comparison below and so
  // take the cap.
  const double ms = seconds * 1000;
  return static_cast<long>(ms < kLongestMs ? ms : kLongestMs);
}

using Clock = std::chrono::steady_clock;

// The steady clock keeps elapsed times right when the system's wall clock is changed.
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes;
  // hence the cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Text for log lines. The address goes through http::redact_url first, so log messages should use
// this rather than r.url.
std::string describe(const CrawlRequest& r) { return "<" + r.method + " " + http::redact_url(r.url) + ">"; }

void curl_global() {
  // libcurl's global set-up has to come before its other calls; call_once keeps it to a single run
  // when engines are built on several threads.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A request with the engine's bookkeeping. A unique_ptr owns it, except in a slot's queue or
// during a handler download, where a raw pointer carries the ownership.
struct QueuedRequest {
  CrawlRequest request;
  // Order of queueing, renewed at each retry. During a handler download it holds the token that
  // leads back to the slot through handler_slots.
  uint64_t sequence;
  bool internal_robots = false;  // a robots.txt fetch of the engine itself
  // Entry of the robots map that this fetch will settle; set only together with internal_robots.
  std::string robots_key;
};

// priority_queue keeps its greatest element on top, so "less" here means "later". Priority 5 goes
// before priority 0 whatever the sequence; at equal priority the sequence test is reversed, so 3
// goes before 7.
struct QueueOrder {
  bool operator()(const QueuedRequest* a, const QueuedRequest* b) const {
    if (a->request.priority != b->request.priority) return a->request.priority < b->request.priority;
    return a->sequence > b->sequence;
  }
};

// Queue and pacing of one host, keyed by url_host. The pointers in the queue are owning: whoever
// pops one must wrap or delete it.
struct Slot {
  std::priority_queue<QueuedRequest*, std::vector<QueuedRequest*>, QueueOrder> queue;
  // Downloads started and not yet collected, through libcurl or a handler; dispatch holds it to
  // per_domain.
  int active = 0;
  double delay = 0;  // seconds between the starts of two downloads
  // The earliest possible time, so the first download of a slot never waits.
  Clock::time_point next_start = Clock::time_point::min();
};

// One libcurl download. libcurl keeps pointers to this object for its callbacks and error text, so
// it must stay at one address while the easy handle is in use. It has no destructor: whoever takes
// it out of the transfers map must free easy and header_list.
struct Transfer {
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::unique_ptr<QueuedRequest> queued;
  std::string slot;
  std::shared_ptr<CrawlResponse> response = std::make_shared<CrawlResponse>();
  size_t max_size = 0;
  bool too_large = false;
  char error[CURL_ERROR_SIZE] = {0};
  Clock::time_point started = Clock::now();
};

// What is known of one site's robots.txt. Requests wait here while it is being fetched;
// robots_done moves it to Ready once, and it is not fetched again after that.
struct RobotsState {
  enum class Phase { Fetching, Ready } phase = Phase::Fetching;
  std::optional<RobotsTxt> rules;  // none: every address allowed
  std::vector<std::unique_ptr<QueuedRequest>> waiting;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Checked before the append, so the stored body stays within the cap. Returning 0 makes libcurl
  // abort with a write error, and too_large lets finish_transfers tell this case from other
  // failures.
  if (t->max_size && t->response->body.size() + n > t->max_size) {
    t->too_large = true;
    return 0;
  }
  t->response->body.append(data, n);
  return n;
}

size_t write_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // A new status line: the headers of an earlier answer (a redirect, a 100) are not ours.
    t->response->headers.clear();
    // For "HTTP/1.1 200 OK" the protocol is "HTTP/1.1"; the status code is read later from
    // libcurl.
    const size_t space = line.find(' ');
    t->response->protocol = std::string(line.substr(0, space));
    return n;
  }
  const size_t colon = line.find(':');
  // The blank line that ends the headers has no colon. It still reports n bytes as taken, because
  // a different count would abort the transfer.
  if (colon == std::string_view::npos || colon == 0) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  t->response->headers.push_back(http::Header{std::string(line.substr(0, colon)), std::string(value)});
  return n;
}

// Sorts libcurl's codes into the engine's failure kinds. The last value says whether
// failed_download may retry: time-outs, name lookups, refused and broken connections may be, while
// certificate, address and unlisted errors are final. The message is the transfer's own error
// text, or libcurl's general one when that is empty.
CrawlFailure failure_from_curl(CURLcode code, const char* detail) {
  std::string message = detail && *detail ? detail : curl_easy_strerror(code);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return {"TimeoutError", message, true};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return {"DNSLookupError", message, true};
    case CURLE_COULDNT_CONNECT:
      return {"ConnectionRefusedError", message, true};
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return {"ConnectionLost", message, true};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return {"SSLError", message, false};
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return {"NotSupported", message, false};
    case CURLE_TOO_MANY_REDIRECTS:
      return {"IgnoreRequest", message, false};
    case CURLE_FILESIZE_EXCEEDED:
      return {"ResponseTooLarge", message, false};
    default:
      return {"DownloadError", message, false};
  }
}

}  // namespace

// Everything behind the engine's public methods. A request moves from a slot's queue to a transfer
// or a handler and then ends as an event, with a possible stop in a robots waiting list; ownership
// moves along with it.
struct CrawlEngine::State {
  Settings settings;
  std::vector<std::string> allowed_domains;
  logging::Logger log{"sorvane.platform.crawler"};
  CrawlStats stats;

  // settings read once
  int concurrent = 16;
  int per_domain = 8;
  double download_delay = 0;
  bool randomize_delay = true;
  bool autothrottle = false;
  // Throttle settings in order: the first delay of a slot, the longest delay, and the number of
  // parallel requests to aim for.
  double at_start = 5, at_max = 60, at_target = 1;
  bool robots_obey = false;
  std::string user_agent;
  int retry_times = 2;
  bool retry_enabled = true;
  int retry_priority_adjust = -1;
  std::unordered_set<long> retry_codes;
  std::unordered_set<long> allowed_codes;
  bool allow_all_codes = false;
  double download_timeout = 180;
  double dns_timeout = 60;
  // 0 means no cap. It bounds the body as received and again as decoded.
  size_t max_size = 0;
  size_t warn_size = 0;
  bool redirect = true;
  long max_redirects = 20;
  // The limits on depth, pages and time are each off at 0 or below.
  long long depth_limit = 0;
  long long page_limit = 0;
  double time_limit = 0;
  std::map<std::string, std::shared_ptr<DownloadHandler>> scheme_handlers;  // scheme -> handler
  // Schemes set to null in DOWNLOAD_HANDLERS; start_transfer refuses them, http and https
  // included.
  std::unordered_set<std::string> disabled_schemes;

  CURLM* multi = nullptr;
  std::unordered_map<std::string, Slot> slots;
  std::unordered_set<std::string> ready_slots;  // slots with queued requests
  // Keyed by easy handle, because that is what libcurl's completion message carries.
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> transfers;
  // Handler downloads started and not yet collected by finish_handler_downloads. Handler threads
  // do not touch it, so it needs no lock.
  int handler_active = 0;
  // Keys of the requests accepted so far, built in add from method, canonical address and body.
  std::unordered_set<std::string> seen;
  // Hosts already reported as offsite, so each is logged once.
  std::unordered_set<std::string> offsite_logged;
  std::unordered_map<std::string, RobotsState> robots;
  std::vector<CrawlEvent> events;
  // Starts at 1 because the engine's own robots.txt fetches use 0.
  uint64_t next_id = 1;
  // One counter for both queue order and handler tokens, so no two tokens are equal.
  uint64_t sequence = 0;
  Clock::time_point started = Clock::now();
  bool is_closed = false;
  std::string reason = "finished";
  std::mt19937_64 random{std::random_device{}()};

  // completions of handler downloads, from their threads
  std::mutex done_mutex;
  std::vector<std::pair<std::unique_ptr<QueuedRequest>, HandlerOutcome>> done;
  // Token of a running handler download to its slot key. Used only on the polling side, outside
  // the mutex.
  std::unordered_map<uint64_t, std::string> handler_slots;

  // Easy handles leave the multi handle before it is cleaned up. Handlers are closed before that
  // too, since their completion callback calls curl_multi_wakeup on it.
  ~State() {
    for (auto& [easy, t] : transfers) {
      curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
      curl_slist_free_all(t->header_list);
    }
    transfers.clear();
    close_handlers();
    if (multi) curl_multi_cleanup(multi);
  }

  void close_handlers() {
    // Several schemes can share one handler, and each handler must be closed just once.
    std::set<DownloadHandler*> closed_once;
    for (auto& [scheme, h] : scheme_handlers)
      if (closed_once.insert(h.get()).second) h->close();
  }

  // Reads every setting once, so later changes to the settings have no effect on a running crawl.
  // A value that cannot be used throws ValueError, which leaves the constructor.
  void read_settings() {
    // At least 1, because with 0 dispatch would never start anything; the same goes for the limit
    // per domain.
    concurrent = static_cast<int>(std::max<long long>(1, settings.get_int("CONCURRENT_REQUESTS", 16)));
    per_domain = static_cast<int>(std::max<long long>(1, settings.get_int("CONCURRENT_REQUESTS_PER_DOMAIN", 8)));
    download_delay = std::max(0.0, settings.get_float("DOWNLOAD_DELAY", 0));
    randomize_delay = settings.get_bool("RANDOMIZE_DOWNLOAD_DELAY", true);
    autothrottle = settings.get_bool("AUTOTHROTTLE_ENABLED", false);
    at_start = std::max(0.0, settings.get_float("AUTOTHROTTLE_START_DELAY", 5));
    at_max = std::max(0.0, settings.get_float("AUTOTHROTTLE_MAX_DELAY", 60));
    at_target = settings.get_float("AUTOTHROTTLE_TARGET_CONCURRENCY", 1);
    // adjust_throttle divides by this value.
    if (autothrottle && at_target <= 0) throw ValueError("AUTOTHROTTLE_TARGET_CONCURRENCY must be above 0");
    robots_obey = settings.get_bool("ROBOTSTXT_OBEY", false);
    user_agent = settings.get_string("USER_AGENT", "sorvane-crawler/1.0");
    retry_enabled = settings.get_bool("RETRY_ENABLED", true);
    retry_times = static_cast<int>(std::max<long long>(0, settings.get_int("RETRY_TIMES", 2)));
    retry_priority_adjust = static_cast<int>(settings.get_int("RETRY_PRIORITY_ADJUST", -1));
    for (const Json& code : settings.get_list("RETRY_HTTP_CODES")) retry_codes.insert(code_of(code, "RETRY_HTTP_CODES"));
    for (const Json& code : settings.get_list("HTTPERROR_ALLOWED_CODES"))
      allowed_codes.insert(code_of(code, "HTTPERROR_ALLOWED_CODES"));
    allow_all_codes = settings.get_bool("HTTPERROR_ALLOW_ALL", false);
    download_timeout = finite_seconds(settings, "DOWNLOAD_TIMEOUT", 180);
    dns_timeout = finite_seconds(settings, "DNS_TIMEOUT", 60);
    const long long maxsize = settings.get_int("DOWNLOAD_MAXSIZE", 0);
    // Zero and negative sizes both become 0, which stands for no cap; a plain cast would turn -1
    // into a huge number.
    max_size = maxsize > 0 ? static_cast<size_t>(maxsize) : 0;
    const long long warnsize = settings.get_int("DOWNLOAD_WARNSIZE", 0);
    warn_size = warnsize > 0 ? static_cast<size_t>(warnsize) : 0;
    redirect = settings.get_bool("REDIRECT_ENABLED", true);
    // A negative value becomes 0, because libcurl reads -1 as an unlimited number of redirects.
    max_redirects = static_cast<long>(std::max<long long>(0, settings.get_int("REDIRECT_MAX_TIMES", 20)));
    depth_limit = settings.get_int("DEPTH_LIMIT", 0);
    page_limit = settings.get_int("CLOSESPIDER_PAGECOUNT", 0);
    time_limit = settings.get_float("CLOSESPIDER_TIMEOUT", 0);
    const Json handlers = settings.get_dict("DOWNLOAD_HANDLERS");
    // One handler per name: two schemes naming the same handler share the instance.
    std::map<std::string, std::shared_ptr<DownloadHandler>> by_name;
    for (const auto& [scheme, name] : handlers.items()) {
      // A null name switches the scheme off instead of giving it a handler.
      if (name.is_null()) {
        disabled_schemes.insert(lower(scheme));
        continue;
      }
      if (!name.is_string()) throw ValueError("DOWNLOAD_HANDLERS: the handler of " + scheme + " must be a name");
      const std::string handler_name = name.get<std::string>();
      auto it = by_name.find(handler_name);
      if (it == by_name.end()) {
        HandlerFactory factory = find_download_handler(handler_name);
        if (!factory)
          throw ValueError("download handler " + handler_name + " (DOWNLOAD_HANDLERS, scheme " + scheme +
                           ") is not available in this build");
        it = by_name.emplace(handler_name, factory(settings)).first;
      }
      scheme_handlers[lower(scheme)] = it->second;
    }
  }

  // Accepts a number or text that holds one, so 503 and "503" both give 503. Text such as "abc"
  // makes stol throw and ends in the error below, which names the setting.
  static long code_of(const Json& value, const char* setting) {
    if (value.is_number_integer()) return value.get<long>();
    if (value.is_string()) {
      try {
        return std::stol(value.get<std::string>());
      } catch (const std::exception&) {
      }
    }
    throw ValueError(std::string(setting) + " holds a value that is not a status code: " + value.dump());
  }

  bool offsite(const std::string& url) {
    // Without a list of allowed domains no request is offsite.
    if (allowed_domains.empty()) return false;
    const std::string host = url_host(url);
    for (const std::string& d : allowed_domains)
      if (host_in_domain(host, d)) return false;
    return true;
  }

  // Finds a host's slot or creates it with its first delay. With throttling on, a start delay of 5
  // and a download delay of 2 give 5. The reference stays valid when other slots are added, since
  // unordered_map does not move its elements.
  Slot& slot_for(const std::string& key) {
    auto it = slots.find(key);
    if (it != slots.end()) return it->second;
    Slot& slot = slots[key];
    slot.delay = autothrottle ? std::max(at_start, download_delay) : download_delay;
    return slot;
  }

  void enqueue(std::unique_ptr<QueuedRequest> q) {
    std::string key = url_host(q->request.url);
    Slot& slot = slot_for(key);
    // The queue takes over ownership here; dispatch takes it back when it pops the pointer.
    slot.queue.push(q.release());
    ready_slots.insert(key);
  }

  int in_flight() const { return static_cast<int>(transfers.size()) + handler_active; }

  // Robots gate: true when the request may go on now; false when it was parked or dropped.
  bool pass_robots(std::unique_ptr<QueuedRequest>& q) {
    if (!robots_obey || q->internal_robots || q->request.dont_obey_robotstxt) return true;
    url::UrlParts parts;
    try {
      parts = url::parse(q->request.url);
    } catch (const Error&) {
      // An address that cannot be parsed has no robots.txt to look up; the scheme check in
      // start_transfer deals with it.
      return true;
    }
    if (parts.scheme != "http" && parts.scheme != "https") return true;
    // Lower case makes different spellings of a site share one entry, while http and https on one
    // host each get their own.
    const std::string key = lower(parts.scheme) + "://" + lower(parts.netloc);
    auto it = robots.find(key);
    if (it == robots.end()) {
      RobotsState& state = robots[key];
      // The first request for a site waits while a single robots.txt fetch is queued in its place;
      // later ones join the same list below.
      state.waiting.push_back(std::move(q));
      auto fetch = std::make_unique<QueuedRequest>();
      fetch->request.url = key + "/robots.txt";
      // Puts the fetch ahead of the host's queued requests of lower priority, so parked requests
      // are released early.
      fetch->request.priority = 1000000;
      fetch->request.dont_filter = true;
      fetch->request.id = 0;
      fetch->sequence = sequence++;
      fetch->internal_robots = true;
      fetch->robots_key = key;
      enqueue(std::move(fetch));
      return false;
    }
    if (it->second.phase == RobotsState::Phase::Fetching) {
      it->second.waiting.push_back(std::move(q));
      return false;
    }
    // No rules means that the fetch failed or its answer was not a success, and then everything is
    // allowed.
    if (!it->second.rules || it->second.rules->allowed(q->request.url, user_agent)) return true;
    // Counted as filtered and not among the failures, though the caller still gets a Failure
    // event. The request stays in q and is destroyed by the caller.
    ++stats.filtered_robots;
    log.debug("Forbidden by robots.txt: %s", describe(q->request));
    CrawlEvent e;
    e.kind = CrawlEvent::Kind::Failure;
    e.request_id = q->request.id;
    e.failure = CrawlFailure{"IgnoreRequest", "Forbidden by robots.txt", false};
    events.push_back(std::move(e));
    return false;
  }

  // Settles a site's robots.txt and releases the requests parked on it. A null response, passed by
  // fail, leaves the rules empty.
  void robots_done(const std::string& key, const std::shared_ptr<CrawlResponse>& response) {
    RobotsState& state = robots[key];
    // Set before the loop below, or pass_robots would park the same requests again.
    state.phase = RobotsState::Phase::Ready;
    if (response && response->status >= 200 && response->status < 300) state.rules.emplace(response->body);
    auto waiting = std::move(state.waiting);
    state.waiting.clear();
    for (auto& q : waiting) {
      // Forbidden requests are dropped here with their event; the others return to their host's
      // queue and pass the same check again in dispatch.
      if (pass_robots(q)) enqueue(std::move(q));
    }
  }

  // Sets scheme even when it returns null, because start_transfer needs it to choose between
  // libcurl and a refusal. A handler may decline a request through accepts, and an http or https
  // request then goes to libcurl.
  std::shared_ptr<DownloadHandler> handler_for(const CrawlRequest& request, std::string& scheme) {
    try {
      scheme = lower(url::parse(request.url).scheme);
    } catch (const Error&) {
      scheme.clear();
    }
    auto it = scheme_handlers.find(scheme);
    if (it != scheme_handlers.end() && it->second->accepts(request)) return it->second;
    return nullptr;
  }

  void fail(std::unique_ptr<QueuedRequest> q, CrawlFailure failure, std::shared_ptr<CrawlResponse> response = nullptr) {
    // A failed robots.txt fetch is no event for the caller; it releases the parked requests with
    // no rules.
    if (q->internal_robots) {
      robots_done(q->robots_key, nullptr);
      return;
    }
    ++stats.failures;
    CrawlEvent e;
    e.kind = CrawlEvent::Kind::Failure;
    e.request_id = q->request.id;
    e.failure = std::move(failure);
    e.response = std::move(response);
    events.push_back(std::move(e));
  }

  // Queues the request again if its retry budget allows. It takes q over only when it returns
  // true; on false the caller still owns q and must report the outcome.
  bool retry(std::unique_ptr<QueuedRequest>& q, const std::string& why) {
    // A request's own limit counts from 0 up; a negative one means the general setting. With a
    // limit of 2 the first two failures are retried and the third gives up, logged as "failed 3
    // times".
    const int limit = q->request.max_retry_times >= 0 ? q->request.max_retry_times : retry_times;
    if (!retry_enabled || q->request.dont_retry) return false;
    if (q->request.retries >= limit) {
      if (!q->internal_robots)
        log.error("Gave up retrying %s (failed %s times): %s", describe(q->request), std::to_string(q->request.retries + 1),
                  why);
      return false;
    }
    ++q->request.retries;
    ++stats.retries;
    // With the default of -1 each retry drops one step below fresh requests of the same starting
    // priority.
    q->request.priority += retry_priority_adjust;
    log.debug("Retrying %s (failed %s times): %s", describe(q->request), std::to_string(q->request.retries), why);
    // A new number puts the retry behind the requests of equal priority, and replaces the token
    // left by a handler download.
    q->sequence = sequence++;
    enqueue(std::move(q));
    return true;
  }

  // Moves a slot's delay towards latency / at_target: up at once, down by half the gap. From a
  // delay of 5 with a target concurrency of 1, a latency of 8 gives max(8, 6.5) = 8, while a
  // latency of 1 gives max(1, 3) = 3. The result is kept at or above download_delay, but at_max
  // has the last word.
  void adjust_throttle(Slot& slot, double latency, long status) {
    if (!autothrottle) return;
    const double target = latency / at_target;
    double next = (slot.delay + target) / 2.0;
    next = std::max(target, next);
    next = std::min(std::max(download_delay, next), at_max);
    // A failing server answers fast; its answers must not speed the crawl up.
    if (status != 200 && next <= slot.delay) return;
    slot.delay = next;
  }

  // A finished download: repetitions, decoding, status rules; produces at most one event.
  void complete(std::unique_ptr<QueuedRequest> q, const std::string& slot_key, std::shared_ptr<CrawlResponse> response) {
    Slot& slot = slot_for(slot_key);
    adjust_throttle(slot, response->latency, response->status);
    if (is_closed) return;
    // Several Content-Encoding headers list their codings in the order they were applied.
    std::string encoding;
    for (const auto& h : response->headers)
      if (lower(h.name) == "content-encoding") encoding += (encoding.empty() ? "" : ", ") + h.value;
    if (!encoding.empty()) {
      try {
        if (decode_content(encoding, response->body, max_size)) {
          // The body is plain now, so the header would mislead later readers. For an unknown
          // coding both the header and the encoded body stay as they are.
          response->headers.erase(std::remove_if(response->headers.begin(), response->headers.end(),
                                                 [](const http::Header& h) { return lower(h.name) == "content-encoding"; }),
                                  response->headers.end());
        }
      } catch (const DecodedTooLarge& e) {
        log.warning("Ignored response %s: its decoded body is larger than the download maximum size (%s bytes)",
                    describe(q->request), std::to_string(max_size));
        fail(std::move(q), CrawlFailure{"ResponseTooLarge", e.what(), false});
        return;
      } catch (const DecodingError& e) {
        fail(std::move(q), CrawlFailure{"DecodingError", std::string("cannot decode the body: ") + e.what(), false});
        return;
      }
    }
    // Comes before the counters and the retry codes: a robots.txt answer is no page, and a 503 for
    // it means no rules rather than a retry.
    if (q->internal_robots) {
      robots_done(q->robots_key, response);
      return;
    }
    ++stats.downloaded;
    stats.bytes += response->body.size();
    log.debug("Crawled (%s) %s", std::to_string(response->status), describe(q->request));
    if (warn_size && response->body.size() > warn_size)
      log.warning("Received more bytes than the download warning size (%s) in %s", std::to_string(warn_size),
                  describe(q->request));
    const long status = response->status;
    // When retry declines, the response goes on to the status rules below and may still be
    // delivered.
    if (retry_codes.count(status) &&
        retry(q, std::to_string(status) + " " + "response")) {
      return;
    }
    // A success passes, as does a status allowed by the request or the settings. Otherwise a 404
    // becomes an HttpError failure that still carries the response.
    const bool handled = (status >= 200 && status < 300) || q->request.handle_httpstatus_all || allow_all_codes ||
                         allowed_codes.count(status) ||
                         std::find(q->request.handle_httpstatus_list.begin(), q->request.handle_httpstatus_list.end(),
                                   status) != q->request.handle_httpstatus_list.end();
    if (!handled) {
      fail(std::move(q), CrawlFailure{"HttpError", "Ignoring non-200 response", false}, response);
      check_page_limit();
      return;
    }
    CrawlEvent e;
    e.kind = CrawlEvent::Kind::Response;
    e.request_id = q->request.id;
    e.response = std::move(response);
    events.push_back(std::move(e));
    // Runs after the event is stored. close_now keeps stored events, so the page that reaches the
    // limit is still delivered.
    check_page_limit();
  }

  void check_page_limit() {
    // downloaded also counts answers that were retried or refused for their status, so the limit
    // is on answers received rather than on pages delivered.
    if (page_limit > 0 && stats.downloaded >= static_cast<uint64_t>(page_limit) && !is_closed)
      close_now("closespider_pagecount");
  }

  void failed_download(std::unique_ptr<QueuedRequest> q, const std::string& slot_key, CrawlFailure failure) {
    (void)slot_key;
    if (is_closed) return;
    // Only failures marked retryable use up the retry budget. When retry returns false q is still
    // owned here and goes on to fail.
    if (failure.retryable && retry(q, failure.kind + ": " + failure.message)) return;
    if (!q->internal_robots) log.debug("Download failed %s: %s", describe(q->request), failure.message);
    fail(std::move(q), std::move(failure));
  }

  // Hands a request to its handler or to libcurl. Both ways raise slot.active, which
  // finish_handler_downloads or finish_transfers lowers again.
  void start_transfer(std::unique_ptr<QueuedRequest> q, const std::string& slot_key) {
    std::string scheme;
    std::shared_ptr<DownloadHandler> handler = handler_for(q->request, scheme);
    // Refused before any counter goes up, so there is nothing to undo. A disabled scheme is
    // refused even if a handler was found for it.
    if (disabled_schemes.count(scheme) || (!handler && scheme != "http" && scheme != "https")) {
      fail(std::move(q), CrawlFailure{"NotSupported", "Unsupported URL scheme '" + scheme + "'", false});
      return;
    }
    ++stats.scheduled;
    Slot& slot = slot_for(slot_key);
    ++slot.active;
    if (handler) {
      ++handler_active;
      const uint64_t token = sequence++;
      handler_slots[token] = slot_key;
      // The raw pointer keeps the request alive until the callback wraps it again. The handler
      // must therefore call back exactly once: a second call would own the request twice, and a
      // missing one would leave handler_active raised.
      QueuedRequest* raw = q.release();
      raw->sequence = token;
      // The callback can run on another thread before fetch returns, and the request may be freed
      // by then; the copy outlives the call.
      const CrawlRequest request_copy = raw->request;
      handler->fetch(request_copy, [this, raw](HandlerOutcome outcome) {
        {
          std::lock_guard<std::mutex> lock(done_mutex);
          done.emplace_back(std::unique_ptr<QueuedRequest>(raw), std::move(outcome));
        }
        // Ends the wait in curl_multi_poll, so the result is collected without waiting for the
        // time-out.
        curl_multi_wakeup(multi);
      });
      return;
    }
    auto t = std::make_unique<Transfer>();
    t->slot = slot_key;
    t->max_size = max_size;
    CURL* easy = curl_easy_init();
    if (!easy) throw std::bad_alloc();
    t->easy = easy;
    // Stays valid after q moves into t->queued, because only the pointer moves and not the
    // request.
    const CrawlRequest& r = q->request;
    curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect must not lead out of http and https into another protocol that libcurl supports.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for time-outs, which do not mix with threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->error);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, write_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, t.get());
    const bool follow = redirect && !r.dont_redirect;
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, max_redirects);
    // A positive time-out on the request replaces the general one; with both at 0 or below no
    // total limit is set.
    const double timeout = r.download_timeout > 0 ? r.download_timeout : download_timeout;
    if (timeout > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, curl_milliseconds(timeout));
    // libcurl's connect phase includes the name lookup, so the DNS time-out bounds both, shortened
    // to the total time-out. With 60 and 180 it is 60, with 60 and 10 it is 10, and with DNS off
    // and 180 it is 180.
    double connect = dns_timeout > 0 ? dns_timeout : 0;
    if (timeout > 0 && (connect <= 0 || timeout < connect)) connect = timeout;
    if (connect > 0) curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, curl_milliseconds(connect));
    // Lets libcurl refuse a body whose announced length is over the cap; write_body covers bodies
    // that do not announce one.
    if (max_size) curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_size));
    if (r.method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (r.method != "GET" || !r.body.empty()) {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
      // The size has to be set before the copy: libcurl then copies that many bytes, zero bytes
      // included, instead of stopping at the first one.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
      curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, r.body.c_str());
    }
    // The defaults below are added only for headers the request does not bring itself, so none of
    // them is sent twice.
    bool has_ua = false, has_accept = false, has_encoding = false, has_language = false;
    for (const auto& h : r.headers) {
      const std::string name = lower(h.name);
      has_ua |= name == "user-agent";
      has_accept |= name == "accept";
      has_encoding |= name == "accept-encoding";
      has_language |= name == "accept-language";
      t->header_list = curl_slist_append(t->header_list, (h.name + ": " + h.value).c_str());
    }
    if (!has_ua) t->header_list = curl_slist_append(t->header_list, ("User-Agent: " + user_agent).c_str());
    if (!has_accept)
      t->header_list = curl_slist_append(t->header_list,
                                         "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    if (!has_language) t->header_list = curl_slist_append(t->header_list, "Accept-Language: en");
    // Offers only codings that decode_content can undo. libcurl's own decoding is not switched on,
    // so the body arrives encoded and complete decodes it.
    if (!has_encoding) t->header_list = curl_slist_append(t->header_list, "Accept-Encoding: gzip, deflate");
    // A header name with nothing after the colon stops libcurl from sending its own Expect header
    // and waiting for a 100 answer on larger bodies.
    t->header_list = curl_slist_append(t->header_list, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->header_list);
    t->queued = std::move(q);
    curl_multi_add_handle(multi, easy);
    // Moving the unique_ptr into the map leaves the Transfer at the address libcurl was given.
    transfers.emplace(easy, std::move(t));
  }

  // Starts queued requests while the limits allow; returns the seconds until a slot whose delay
  // holds it back becomes ready (a negative value when none waits).
  double dispatch() {
    double wait = -1;
    if (is_closed) return wait;
    while (in_flight() < concurrent && !ready_slots.empty()) {
      const auto now = Clock::now();
      std::string best;
      int best_active = 0;
      int best_priority = 0;
      std::vector<std::string> empty;
      // Picks the slot with the fewest active downloads, then the one whose top request has the
      // higher priority. A host with 0 active and priority 0 beats one with 1 active and priority
      // 10, which spreads the load over hosts.
      for (const std::string& key : ready_slots) {
        Slot& slot = slots[key];
        if (slot.queue.empty()) {
          // Collected and erased after the loop, because erasing the current element would
          // invalidate the iteration.
          empty.push_back(key);
          continue;
        }
        if (slot.active >= per_domain) continue;
        if (slot.next_start > now) {
          const double w = std::chrono::duration<double>(slot.next_start - now).count();
          if (wait < 0 || w < wait) wait = w;
          continue;
        }
        const int priority = slot.queue.top()->request.priority;
        if (best.empty() || slot.active < best_active || (slot.active == best_active && priority > best_priority)) {
          best = key;
          best_active = slot.active;
          best_priority = priority;
        }
      }
      for (const auto& key : empty) ready_slots.erase(key);
      // Each remaining slot is at its limit or held back by its delay.
      if (best.empty()) break;
      Slot& slot = slots[best];
      std::unique_ptr<QueuedRequest> q(slot.queue.top());
      slot.queue.pop();
      if (slot.queue.empty()) ready_slots.erase(best);
      // Comes before the delay is set, so a parked or forbidden request does not cost the host a
      // waiting period.
      if (!pass_robots(q)) continue;
      if (slot.delay > 0) {
        double d = slot.delay;
        // A delay of 2 seconds becomes something between 1 and 3. It counts from this start and
        // not from the end of the download.
        if (randomize_delay) d *= std::uniform_real_distribution<double>(0.5, 1.5)(random);
        slot.next_start = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(d));
      }
      start_transfer(std::move(q), best);
    }
    return wait;
  }

  void finish_transfers() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      // Copied out now, because libcurl's message is no longer valid once the handle is removed
      // below.
      const CURLcode code = msg->data.result;
      auto it = transfers.find(easy);
      if (it == transfers.end()) continue;
      std::unique_ptr<Transfer> t = std::move(it->second);
      // Leaves the map before complete runs: complete may reach close_now, which frees every
      // transfer still in the map.
      transfers.erase(it);
      curl_multi_remove_handle(multi, easy);
      Slot& slot = slot_for(t->slot);
      --slot.active;
      if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        char* effective = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
        double first_byte = 0;
        curl_easy_getinfo(easy, CURLINFO_STARTTRANSFER_TIME, &first_byte);
        t->response->status = status;
        // The address after redirects. The text belongs to the easy handle, so it is copied before
        // the clean-up below.
        t->response->url = effective ? effective : t->queued->request.url;
        // Time to the first byte, the latency that adjust_throttle works with; a long body does
        // not count as a slow server.
        t->response->latency = first_byte;
        curl_easy_cleanup(easy);
        curl_slist_free_all(t->header_list);
        complete(std::move(t->queued), t->slot, std::move(t->response));
      } else {
        CrawlFailure failure = failure_from_curl(code, t->error);
        // A body cut off by write_body arrives as a write error, so the flag decides here and the
        // failure is replaced by one that names the cap.
        if (t->too_large || code == CURLE_FILESIZE_EXCEEDED) {
          failure = CrawlFailure{"ResponseTooLarge",
                                 "Cancelling download of " + http::redact_url(t->queued->request.url) +
                                     ": body larger than the download maximum size (" + std::to_string(max_size) +
                                     " bytes)",
                                 false};
          log.warning("%s", failure.message);
        }
        curl_easy_cleanup(easy);
        curl_slist_free_all(t->header_list);
        failed_download(std::move(t->queued), t->slot, std::move(failure));
      }
    }
  }

  void finish_handler_downloads() {
    std::vector<std::pair<std::unique_ptr<QueuedRequest>, HandlerOutcome>> batch;
    {
      std::lock_guard<std::mutex> lock(done_mutex);
      // Takes the whole list under the lock and works on it after releasing it, so handler threads
      // can go on reporting meanwhile.
      batch.swap(done);
    }
    for (auto& [q, outcome] : batch) {
      --handler_active;
      std::string slot_key;
      // Must come before complete or failed_download, since a retry there overwrites the sequence
      // that holds the token.
      auto it = handler_slots.find(q->sequence);
      if (it != handler_slots.end()) {
        slot_key = it->second;
        handler_slots.erase(it);
      }
      --slot_for(slot_key).active;
      if (outcome.ok && outcome.response) {
        if (outcome.response->url.empty()) outcome.response->url = q->request.url;
        complete(std::move(q), slot_key, std::move(outcome.response));
      } else {
        failed_download(std::move(q), slot_key, std::move(outcome.failure));
      }
    }
  }

  // Cancels the transfers and empties the queues and waiting lists. The first reason stays, as
  // later calls return at once. Stored events are left for poll to hand out.
  void close_now(const std::string& why) {
    if (is_closed) return;
    is_closed = true;
    reason = why;
    log.info("Closing crawl (%s)", why);
    for (auto& [easy, t] : transfers) {
      curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
      curl_slist_free_all(t->header_list);
    }
    transfers.clear();
    for (auto& [key, slot] : slots) {
      while (!slot.queue.empty()) {
        // The queue owns its requests through raw pointers, so popping alone would leak them.
        delete slot.queue.top();
        slot.queue.pop();
      }
      slot.active = 0;
    }
    ready_slots.clear();
    for (auto& [key, state] : robots) state.waiting.clear();
  }

  // True when nothing is running or queued. Requests parked for robots.txt need no check of their
  // own: the fetch they wait for is itself queued or running.
  bool idle() const {
    if (in_flight() > 0) return false;
    for (const auto& key : ready_slots) {
      auto it = slots.find(key);
      if (it != slots.end() && !it->second.queue.empty()) return false;
    }
    return true;
  }
};

CrawlEngine::CrawlEngine(Settings settings, std::vector<std::string> allowed_domains) : state_(std::make_unique<State>()) {
  curl_global();
  // Must come before read_settings, which looks up handlers by name.
  register_builtin_download_handlers();
  state_->settings = std::move(settings);
  for (std::string& d : allowed_domains) {
    while (!d.empty() && std::isspace(static_cast<unsigned char>(d.back()))) d.pop_back();
    while (!d.empty() && std::isspace(static_cast<unsigned char>(d.front()))) d.erase(d.begin());
    if (d.empty()) continue;
    // An entry with a scheme, a path or a port is skipped with a warning, because offsite compares
    // entries with bare host names.
    if (d.find("://") != std::string::npos || d.find('/') != std::string::npos || d.find(':') != std::string::npos) {
      state_->log.warning("allowed_domains accepts only domains, not addresses or ports; ignoring the entry %s", d);
      continue;
    }
    state_->allowed_domains.push_back(lower(d));
  }
  state_->read_settings();
  state_->multi = curl_multi_init();
  if (!state_->multi) throw std::bad_alloc();
  // Room for twice the number of parallel requests, so connections can be kept for reuse: 16
  // requests allow 32.
  curl_multi_setopt(state_->multi, CURLMOPT_MAXCONNECTS, static_cast<long>(state_->concurrent * 2));
}

// Defined here because State is complete only in this source, and unique_ptr needs the full type
// to delete it.
CrawlEngine::~CrawlEngine() = default;

// Checks in order: closed, depth, domain, duplicate. id is written only for Scheduled.
CrawlEngine::AddResult CrawlEngine::add(CrawlRequest request, uint64_t& id) {
  State& s = *state_;
  if (s.is_closed) return AddResult::Closed;
  if (s.depth_limit > 0 && request.depth > s.depth_limit) {
    ++s.stats.filtered_depth;
    s.log.debug("Ignoring link (depth > %s): %s", std::to_string(s.depth_limit), http::redact_url(request.url));
    return AddResult::DepthLimit;
  }
  // dont_filter skips the domain and duplicate checks but not the depth limit, and leaves no key
  // in seen, so a later ordinary request for the same address is not a duplicate of it.
  if (!request.dont_filter) {
    if (s.offsite(request.url)) {
      ++s.stats.filtered_offsite;
      const std::string host = url_host(request.url);
      if (s.offsite_logged.insert(host).second)
        s.log.debug("Filtered offsite request to '%s': %s", host, describe(request));
      return AddResult::Offsite;
    }
    std::string key;
    try {
      // The canonical form lets different spellings of one address count as the same request.
      key = request.method + " " + canonicalize_url(request.url);
    } catch (const Error&) {
      key = request.method + " " + request.url;
    }
    // Hash and length of the body keep apart requests that differ only in what they send.
    if (!request.body.empty()) key += " " + std::to_string(std::hash<std::string>{}(request.body)) + ":" + std::to_string(request.body.size());
    if (!s.seen.insert(std::move(key)).second) {
      ++s.stats.filtered_duplicate;
      s.log.debug("Filtered duplicate request: %s", describe(request));
      return AddResult::Duplicate;
    }
  }
  request.id = s.next_id++;
  id = request.id;
  auto q = std::make_unique<QueuedRequest>();
  q->request = std::move(request);
  q->sequence = s.sequence++;
  s.enqueue(std::move(q));
  return AddResult::Scheduled;
}

// Works until there are events to return. An empty result means the crawl is closed or has nothing
// left to do, so a caller can stop on it.
std::vector<CrawlEvent> CrawlEngine::poll() {
  State& s = *state_;
  while (true) {
    // Comes before the closed check, so events stored before or during closing still reach the
    // caller.
    if (!s.events.empty()) {
      std::vector<CrawlEvent> out;
      out.swap(s.events);
      return out;
    }
    if (s.is_closed) return {};
    if (s.time_limit > 0 && seconds_since(s.started) >= s.time_limit) {
      s.close_now("closespider_timeout");
      return {};
    }
    const double wait = s.dispatch();
    // dispatch can itself produce events, such as for a forbidden address or an unsupported
    // scheme.
    if (!s.events.empty()) continue;
    if (s.idle()) {
      s.finish_handler_downloads();
      if (!s.events.empty() || !s.idle()) continue;
      return {};
    }
    int running = 0;
    curl_multi_perform(s.multi, &running);
    s.finish_transfers();
    s.finish_handler_downloads();
    if (!s.events.empty()) continue;
    // Sleeps at most a second, or less when a delayed slot or the crawl's time limit comes due
    // sooner.
    double timeout = 1.0;
    if (wait >= 0) timeout = std::min(timeout, wait);
    if (s.time_limit > 0) timeout = std::min(timeout, std::max(0.0, s.time_limit - seconds_since(s.started)));
    // Nothing is running and no slot is held back, yet work is queued, such as a retry just put
    // back; it can start at once.
    if (s.in_flight() == 0 && wait < 0) continue;
    // The conversion cuts off fractions, so one millisecond is added: 0.25 seconds wait 251 ms,
    // and a wait below a millisecond does not become 0 and a busy loop.
    curl_multi_poll(s.multi, nullptr, 0, static_cast<int>(timeout * 1000) + (timeout > 0 ? 1 : 0), nullptr);
  }
}

void CrawlEngine::close(const std::string& reason) { state_->close_now(reason); }
bool CrawlEngine::closed() const { return state_->is_closed; }
// Reads "finished" until close_now stores another reason, so it is only telling once closed
// returns true or poll has run dry.
std::string CrawlEngine::close_reason() const { return state_->reason; }
const CrawlStats& CrawlEngine::stats() const { return state_->stats; }
const Settings& CrawlEngine::settings() const { return state_->settings; }

}  // namespace sorvane::platform::crawler
