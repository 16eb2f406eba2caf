// The crawl engine against a loopback server: filters, repetitions, status rules, decoding
// caps, robots.txt rules, limits that end a crawl, concurrency bounds and download handlers.

#include "platform/crawler/crawl_engine.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <map>
#include <future>
#include <mutex>
#include <thread>

#include "platform/crawler/download_handler.hpp"
#include "platform/crawler/compress_for_tests.hpp"
#include "platform/http/loopback_server.hpp"
#include "base/errors.hpp"

namespace sorvane::platform::crawler {
namespace {

using Clock = std::chrono::steady_clock;
using test_bodies::gzip;

// Gives each test its own loopback server, with one route for each behaviour the engine must
// handle. Routes run on server threads, so they record their hits under the mutex, and tests
// compare those counts with what the engine reports. A typical test builds an engine from a few
// settings, adds requests, drains the events and then looks at both sides.
class CrawlEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server.server;
    s.Get("/ok/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      count(req.path);
      res.set_content("<html>" + req.path + "</html>", "text/html; charset=utf-8");
    });
    // Fails the first two calls and succeeds from the third on: the counts 1 and 2 give 503, and 3
    // gives 200. A crawl therefore needs at least two retries to get the page.
    s.Get("/flaky", [this](const httplib::Request& req, httplib::Response& res) {
      res.status = count(req.path) <= 2 ? 503 : 200;
      res.set_content("flaky", "text/plain");
    });
    s.Get("/always503", [this](const httplib::Request& req, httplib::Response& res) {
      count(req.path);
      res.status = 503;
    });
    s.Get("/missing", [this](const httplib::Request& req, httplib::Response& res) {
      count(req.path);
      res.status = 404;
      res.set_content("nope", "text/plain");
    });
    s.Get("/gzip", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", "gzip");
      res.set_content(gzip(std::string(50000, 'g')), "text/html");
    });
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(50000, 'b'), "text/html");
    });
    s.Get("/slow", [this](const httplib::Request& req, httplib::Response& res) {
      // The incremented value includes this request, so with one other request still sleeping it
      // is 2. Taking it once, before the lock, gives the maximum a fixed number to compare even if
      // other requests come or go.
      const int now = ++active;
      {
        std::lock_guard<std::mutex> lock(mutex);
        max_active = std::max(max_active, now);
      }
      // Counting before the sleep means that a request the client abandons on a timeout still
      // shows up as a hit.
      count(req.path);
      // The ms parameter sets how long the answer takes, and without it the route waits 60 ms.
      std::this_thread::sleep_for(std::chrono::milliseconds(req.has_param("ms") ? std::stoi(req.get_param_value("ms")) : 60));
      --active;
      res.set_content("slow", "text/html");
    });
    s.Get("/robots.txt", [this](const httplib::Request& req, httplib::Response& res) {
      count(req.path);
      res.set_content("User-agent: *\nDisallow: /ok/private\n", "text/plain");
    });
    s.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok/target"); });
    server.start();
  }

  // Returns the count with the current call included, so the first call for a path gives 1. A new
  // path starts from the zero that the map creates.
  int count(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    return ++hits[path];
  }
  // A path that was never requested reads as 0, because the map lookup creates a zero entry. Tests
  // rely on this to show that a request did not reach the server.
  int hits_of(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    return hits[path];
  }

  // Puts the given values over the defaults at priority 20. A set() below the priority already
  // stored for a name would be ignored, so this number must not fall under that of the defaults.
  static Settings settings(std::initializer_list<std::pair<const char*, Json>> values) {
    Settings s = Settings::with_defaults();
    for (const auto& [k, v] : values) s.set(k, v, 20);
    return s;
  }

  CrawlRequest request(const std::string& path) {
    CrawlRequest r;
    r.url = server.base + path;
    return r;
  }

  // Polls until a batch comes back empty, which is taken as the end of the crawl, and joins the
  // batches in the order they arrive. That order need not be the order of adding, so tests with
  // mixed results look events up by request id instead.
  static std::vector<CrawlEvent> drain(CrawlEngine& engine) {
    std::vector<CrawlEvent> all;
    while (true) {
      auto events = engine.poll();
      if (events.empty()) return all;
      for (auto& e : events) all.push_back(std::move(e));
    }
  }

  testing::LoopbackServer server;
  std::mutex mutex;
  std::map<std::string, int> hits;
  std::atomic<int> active{0};
  int max_active = 0;
};

TEST_F(CrawlEngineTest, DuplicateOffsiteAndDepthFilters) {
  CrawlEngine engine(settings({{"DEPTH_LIMIT", 1}}), {"127.0.0.1"});
  uint64_t id = 0;
  EXPECT_EQ(engine.add(request("/ok/a?x=1&y=2"), id), CrawlEngine::AddResult::Scheduled);
  // The same two parameters in another order, plus a fragment, still count as the address added
  // before, because the filter compares canonical forms.
  EXPECT_EQ(engine.add(request("/ok/a?y=2&x=1#frag"), id), CrawlEngine::AddResult::Duplicate);
  CrawlRequest again = request("/ok/a?x=1&y=2");
  // This flag skips the duplicate filter, so the same address is scheduled a second time.
  again.dont_filter = true;
  EXPECT_EQ(engine.add(again, id), CrawlEngine::AddResult::Scheduled);
  CrawlRequest offsite;
  offsite.url = "http://elsewhere.test/x";
  EXPECT_EQ(engine.add(offsite, id), CrawlEngine::AddResult::Offsite);
  CrawlRequest deep = request("/ok/deep");
  // One level beyond the DEPTH_LIMIT of 1, so the request is refused at add() and produces no
  // event.
  deep.depth = 2;
  EXPECT_EQ(engine.add(deep, id), CrawlEngine::AddResult::DepthLimit);
  const auto events = drain(engine);
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) EXPECT_EQ(e.kind, CrawlEvent::Kind::Response);
  // The server counts by path without the query, so both scheduled requests land on "/ok/a". The
  // duplicate added nothing to the count.
  EXPECT_EQ(hits_of("/ok/a"), 2);
  EXPECT_EQ(engine.stats().filtered_offsite, 1u);
  EXPECT_EQ(engine.close_reason(), "finished");
}

TEST_F(CrawlEngineTest, RetriesStatusesThenGivesUp) {
  // Two retries allow three attempts in all, which is just enough for /flaky: 503, 503, then 200.
  CrawlEngine engine(settings({{"RETRY_TIMES", 2}}), {});
  uint64_t flaky = 0, always = 0, missing = 0, allowed = 0;
  engine.add(request("/flaky"), flaky);
  CrawlRequest once = request("/always503");
  // The request's own limit replaces the RETRY_TIMES of 2, so /always503 is tried once and retried
  // once, giving two hits.
  once.max_retry_times = 1;
  engine.add(once, always);
  engine.add(request("/missing"), missing);
  CrawlRequest handled = request("/missing");
  // The plain /missing request above has the same address, so without this flag the second one
  // would be dropped as a duplicate.
  handled.dont_filter = true;
  // Listing 404 here turns that status into a normal response for this request only; the plain
  // request still ends in an HttpError.
  handled.handle_httpstatus_list = {404};
  engine.add(handled, allowed);
  std::map<uint64_t, CrawlEvent> by_id;
  for (auto& e : drain(engine)) by_id[e.request_id] = e;
  EXPECT_EQ(by_id[flaky].kind, CrawlEvent::Kind::Response);
  EXPECT_EQ(by_id[flaky].response->status, 200);
  EXPECT_EQ(hits_of("/flaky"), 3);
  EXPECT_EQ(by_id[always].failure.kind, "HttpError");
  // A failure caused by a status still carries the response, so a caller can read the status and
  // body.
  EXPECT_EQ(by_id[always].response->status, 503);
  EXPECT_EQ(hits_of("/always503"), 2);
  EXPECT_EQ(by_id[missing].failure.kind, "HttpError");
  EXPECT_EQ(by_id[allowed].kind, CrawlEvent::Kind::Response);
  EXPECT_EQ(by_id[allowed].response->body, "nope");
  // One hit for each of the two requests: a 404 is not retried, even with retries left.
  EXPECT_EQ(hits_of("/missing"), 2);
}

TEST_F(CrawlEngineTest, DecodesBodiesUnderTheSizeCap) {
  {
    CrawlEngine engine(settings({}), {});
    uint64_t id = 0;
    engine.add(request("/gzip"), id);
    const auto events = drain(engine);
    ASSERT_EQ(events.size(), 1u);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two bodies of 50000 characters.
    EXPECT_TRUE(events[0].response->body == std::string(50000, 'g'));
    // The body is handed over decoded, so a Content-Encoding header left in place would make a
    // later reader decode it again.
    for (const auto& h : events[0].response->headers) EXPECT_NE(h.name, "Content-Encoding");
  }
  // A new engine has an empty duplicate filter, so /gzip can be fetched again, now under the cap.
  CrawlEngine engine(settings({{"DOWNLOAD_MAXSIZE", 10000}}), {});
  uint64_t id = 0;
  // 50000 equal letters compress to far less than the 10000-byte cap, so this body can only be
  // refused by counting its decoded size.
  engine.add(request("/gzip"), id);
  engine.add(request("/big"), id);
  CrawlRequest identity = request("/big");  // sent as is: the cap applies while receiving
  identity.dont_filter = true;
  identity.headers.push_back({"Accept-Encoding", "identity"});
  engine.add(identity, id);
  const auto events = drain(engine);
  ASSERT_EQ(events.size(), 3u);
  for (const auto& e : events) EXPECT_EQ(e.failure.kind, "ResponseTooLarge");
}

TEST_F(CrawlEngineTest, TimeoutsAndRefusedConnectionsAreRetriedFailures) {
  // The 0.3 s limit is well below the 1000 ms that /slow is asked to take, so both of its attempts
  // run out of time.
  CrawlEngine engine(settings({{"DOWNLOAD_TIMEOUT", 0.3}, {"RETRY_TIMES", 1}}), {});
  uint64_t slow = 0, refused = 0;
  engine.add(request("/slow?ms=1000"), slow);
  CrawlRequest closed;
  // The test counts on nothing listening on this local port, so that the connection is refused at
  // once instead of timing out.
  closed.url = "http://127.0.0.1:9/nothing";
  engine.add(closed, refused);
  std::map<uint64_t, CrawlEvent> by_id;
  for (auto& e : drain(engine)) by_id[e.request_id] = e;
  EXPECT_EQ(by_id[slow].failure.kind, "TimeoutError");
  // The first attempt and its one retry both reached the server, which counts them before it
  // sleeps.
  EXPECT_EQ(hits_of("/slow"), 2);
  EXPECT_EQ(by_id[refused].failure.kind, "ConnectionRefusedError");
  // One retry for the slow address and one for the refused connection.
  EXPECT_EQ(engine.stats().retries, 2u);
}

TEST_F(CrawlEngineTest, RobotsRulesFetchedOncePerHostAndObeyed) {
  // All three addresses share one host, so the rules should be fetched once and then reused for
  // the other two.
  CrawlEngine engine(settings({{"ROBOTSTXT_OBEY", true}}), {});
  uint64_t open = 0, closed = 0, other = 0;
  engine.add(request("/ok/open"), open);
  engine.add(request("/ok/private"), closed);
  engine.add(request("/ok/other"), other);
  std::map<uint64_t, CrawlEvent> by_id;
  for (auto& e : drain(engine)) by_id[e.request_id] = e;
  EXPECT_EQ(by_id[open].kind, CrawlEvent::Kind::Response);
  EXPECT_EQ(by_id[other].kind, CrawlEvent::Kind::Response);
  EXPECT_EQ(by_id[closed].failure.kind, "IgnoreRequest");
  // The request was accepted by add() but stopped by the robots rules before any download, so it
  // ends in a failure event with no hit on the page.
  EXPECT_EQ(hits_of("/ok/private"), 0);
  EXPECT_EQ(hits_of("/robots.txt"), 1);
}

TEST_F(CrawlEngineTest, RedirectsGiveTheFinalAddress) {
  CrawlEngine engine(settings({}), {});
  uint64_t id = 0;
  engine.add(request("/redirect"), id);
  const auto events = drain(engine);
  ASSERT_EQ(events.size(), 1u);
  // The response reports the address the redirect led to, not the one that was requested.
  EXPECT_EQ(events[0].response->url, server.base + "/ok/target");
  CrawlEngine no_follow(settings({}), {});
  CrawlRequest r = request("/redirect");
  // With redirects turned off, the 302 is treated like any other unhandled status: an HttpError
  // with the response attached.
  r.dont_redirect = true;
  no_follow.add(r, id);
  const auto kept = drain(no_follow);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].failure.kind, "HttpError");
  EXPECT_EQ(kept[0].response->status, 302);
}

TEST_F(CrawlEngineTest, PageCountAndTimeLimitsEndTheCrawl) {
  {
    // Fetching one page at a time makes the count exact, as no other download is under way when
    // the third page reaches the limit.
    CrawlEngine engine(settings({{"CLOSESPIDER_PAGECOUNT", 3}, {"CONCURRENT_REQUESTS", 1}}), {});
    uint64_t id = 0;
    for (int i = 0; i < 10; ++i) engine.add(request("/ok/" + std::to_string(i)), id);
    const auto events = drain(engine);
    EXPECT_EQ(events.size(), 3u);
    EXPECT_EQ(engine.close_reason(), "closespider_pagecount");
    uint64_t later = 0;
    // Once the crawl has closed itself, add() refuses new requests instead of queueing work that
    // would never run.
    EXPECT_EQ(engine.add(request("/ok/later"), later), CrawlEngine::AddResult::Closed);
  }
  CrawlEngine engine(settings({{"CLOSESPIDER_TIMEOUT", 0.3}, {"CONCURRENT_REQUESTS", 1}}), {});
  uint64_t id = 0;
  // Fifty pages of 100 ms each, one at a time, would take about 5 s. The 0.3 s limit must cut that
  // short, and the 3 s bound below shows that drain() did not work through the whole queue.
  for (int i = 0; i < 50; ++i) {
    CrawlRequest r = request("/slow?ms=100");
    // All fifty share one address, so without this flag only the first would be scheduled.
    r.dont_filter = true;
    engine.add(r, id);
  }
  const auto start = Clock::now();
  const auto events = drain(engine);
  EXPECT_LT(events.size(), 50u);
  EXPECT_EQ(engine.close_reason(), "closespider_timeout");
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 3.0);
}

TEST_F(CrawlEngineTest, PerHostConcurrencyIsBounded) {
  // The overall limit of 100 is far above the eight requests, so only the limit of 2 per host can
  // hold them back.
  CrawlEngine engine(settings({{"CONCURRENT_REQUESTS", 100}, {"CONCURRENT_REQUESTS_PER_DOMAIN", 2}}), {});
  uint64_t id = 0;
  for (int i = 0; i < 8; ++i) {
    // The extra i parameter makes each address distinct for the duplicate filter, while the server
    // still counts them all under /slow.
    CrawlRequest r = request("/slow?ms=50&i=" + std::to_string(i));
    engine.add(r, id);
  }
  EXPECT_EQ(drain(engine).size(), 8u);
  // max_active is the highest number of /slow requests the server saw at one time; a third
  // overlapping download would raise it to 3.
  EXPECT_LE(max_active, 2);
  EXPECT_EQ(hits_of("/slow"), 8);
}

TEST_F(CrawlEngineTest, DownloadDelaySpacesTheStarts) {
  // The delay must not be randomised here, or the spacing would have no fixed lower bound to test
  // against.
  CrawlEngine engine(settings({{"DOWNLOAD_DELAY", 0.15}, {"RANDOMIZE_DOWNLOAD_DELAY", false}}), {});
  uint64_t id = 0;
  for (int i = 0; i < 3; ++i) engine.add(request("/ok/d" + std::to_string(i)), id);
  const auto start = Clock::now();
  EXPECT_EQ(drain(engine).size(), 3u);
  // Three starts have two gaps between them, so at least 2 x 0.15 = 0.30 s must pass; 0.29 leaves
  // a little room for timing.
  EXPECT_GE(std::chrono::duration<double>(Clock::now() - start).count(), 0.29);
}

// An empty attachment type of the test's own, used to show that the object a handler attaches
// comes out of the engine with its concrete type.
struct Page : ResponseAttachment {};

TEST_F(CrawlEngineTest, AutoThrottleStartsFromItsStartDelay) {
  CrawlEngine engine(settings({{"AUTOTHROTTLE_ENABLED", true}, {"AUTOTHROTTLE_START_DELAY", 0.2},
                               {"RANDOMIZE_DOWNLOAD_DELAY", false}}),
                     {});
  uint64_t id = 0;
  for (int i = 0; i < 3; ++i) engine.add(request("/ok/t" + std::to_string(i)), id);
  const auto start = Clock::now();
  EXPECT_EQ(drain(engine).size(), 3u);
  // 0.2 s before the second start, then half of that (fast answers lower the delay).
  EXPECT_GE(std::chrono::duration<double>(Clock::now() - start).count(), 0.28);
  // A target concurrency of zero is refused when the engine is built, before any request can be
  // added.
  EXPECT_THROW(CrawlEngine(settings({{"AUTOTHROTTLE_ENABLED", true}, {"AUTOTHROTTLE_TARGET_CONCURRENCY", 0}}), {}),
               ValueError);
}

TEST_F(CrawlEngineTest, TimeOutsMustBeFiniteAndHugeOnesStillFetch) {
  for (const char* name : {"DOWNLOAD_TIMEOUT", "DNS_TIMEOUT"})
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
      // Names the setting and the value in any failure message, since the same check runs for four
      // combinations.
      SCOPED_TRACE(std::string(name) + " = " + std::to_string(bad));
      EXPECT_THROW(CrawlEngine(settings({{name, bad}}), {}), ValueError);
    }
  // 1e300 is finite, so it passes the check, but it is far beyond what an integer count of
  // milliseconds can hold. The fetch must still succeed with it.
  CrawlEngine engine(settings({{"DOWNLOAD_TIMEOUT", 1e300}, {"DNS_TIMEOUT", 1e300}}), {});
  uint64_t id = 0;
  engine.add(request("/ok/huge"), id);
  CrawlRequest own = request("/ok/own");
  // Infinity is refused as a setting but accepted as a single request's own time limit, and the
  // request must still complete.
  own.download_timeout = std::numeric_limits<double>::infinity();
  engine.add(own, id);
  const auto events = drain(engine);
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    ASSERT_TRUE(e.response) << e.failure.message;
    EXPECT_EQ(e.response->status, 200);
  }
}

// A stand-alone handler that answers from memory and never contacts the server. It takes requests
// whose options ask for rendering, and it can be made to fail through the address. The base class
// runs download() on threads and turns its return value or exception into an outcome.
class RenderHandler : public BlockingDownloadHandler {
 public:
  // Closing here, and not only in the base class, ends the threads while this class still exists.
  // A thread that called download() after this part was destroyed would reach a virtual method
  // that is gone.
  ~RenderHandler() override { close(); }
  bool accepts(const CrawlRequest& request) const override {
    return request.options.value("render", false);
  }

 protected:
  CrawlResponse download(const CrawlRequest& request) override {
    // An exception is how a blocking handler reports failure: the crawl gets a DownloadError whose
    // message is the text of what().
    if (request.url.find("fail") != std::string::npos) throw std::runtime_error("renderer crashed");
    CrawlResponse r;
    r.url = request.url;
    r.status = 200;
    r.headers.push_back({"Content-Type", "text/html"});
    // Echoing the wait option in the body lets the test see that the request's options reached the
    // handler unchanged.
    r.body = "rendered " + request.options.value("wait", std::string());
    r.attachment = std::make_shared<Page>();
    r.attachment_key = "page";
    return r;
  }
};

TEST_F(CrawlEngineTest, RegisteredHandlersTakeTheRequestsTheyAccept) {
  // The name registered here is what DOWNLOAD_HANDLERS refers to, so registration has to come
  // before the engine is built.
  register_download_handler("test.RenderHandler", [](const Settings&) { return std::make_shared<RenderHandler>(); });
  CrawlEngine engine(settings({{"DOWNLOAD_HANDLERS", Json{{"http", "test.RenderHandler"}}}}), {});
  uint64_t rendered = 0, plain = 0, failed = 0;
  CrawlRequest r = request("/ok/r");
  r.options = Json{{"render", true}, {"wait", "5000"}};
  engine.add(r, rendered);
  // This request has no render option, so the handler declines it and the engine downloads the
  // page itself, even though the handler is registered for http.
  engine.add(request("/ok/p"), plain);
  CrawlRequest f = request("/ok/fail");
  f.options = Json{{"render", true}};
  engine.add(f, failed);
  std::map<uint64_t, CrawlEvent> by_id;
  for (auto& e : drain(engine)) by_id[e.request_id] = e;
  EXPECT_EQ(by_id[rendered].response->body, "rendered 5000");
  EXPECT_EQ(by_id[rendered].response->attachment_key, "page");
  EXPECT_TRUE(std::dynamic_pointer_cast<Page>(by_id[rendered].response->attachment));
  EXPECT_EQ(by_id[plain].response->body, "<html>/ok/p</html>");
  EXPECT_EQ(by_id[failed].failure.kind, "DownloadError");
  EXPECT_EQ(by_id[failed].failure.message, "renderer crashed");
  // The rendered page came from the handler alone, so the server saw no request for it.
  EXPECT_EQ(hits_of("/ok/r"), 0);

  // An unregistered name fails when the engine is built, not when the first https request comes
  // up.
  EXPECT_THROW(CrawlEngine(settings({{"DOWNLOAD_HANDLERS", Json{{"https", "nobody.registered"}}}}), {}), ValueError);
}

TEST(BlockingDownloadHandler, FinishedThreadsAreJoinedAsTheCrawlGoesOn) {
  RenderHandler handler;
  for (int i = 0; i < 40; ++i) {
    std::promise<bool> finished;
    CrawlRequest r;
    r.url = "http://example.invalid/" + std::to_string(i);
    handler.fetch(r, [&](HandlerOutcome outcome) { finished.set_value(outcome.ok); });
    // Waiting here also keeps the promise alive until the callback has used it, since the callback
    // holds it by reference and each pass has its own.
    ASSERT_TRUE(finished.get_future().get());
    // Normally the one just started and the previous one still handing itself over; a loaded
    // machine can delay a hand-over or two more. Threads kept without joining would pile up
    // to one per download.
    ASSERT_LE(handler.thread_count(), 6u) << "after download " << i;
  }
  // After close() no thread may remain, including one that was still handing itself over after the
  // last download.
  handler.close();
  EXPECT_EQ(handler.thread_count(), 0u);
}

TEST_F(CrawlEngineTest, ZyteHandlerPostsTheAddressWithTheKeyAsBasicUser) {
  std::vector<Json> received;
  std::vector<std::string> auth;
  server.server.Post("/zyte", [&](const httplib::Request& req, httplib::Response& res) {
    // The lock is held to the end of the route. Requests can arrive on several server threads, and
    // body below refers into the vector, which another push_back could move.
    std::lock_guard<std::mutex> lock(mutex);
    received.push_back(Json::parse(req.body));
    auth.push_back(req.get_header_value("Authorization"));
    const Json& body = received.back();
    // Answers as the service does when a site refuses: an error status with a JSON body whose
    // detail must reach the failure message.
    if (body["url"].get<std::string>().find("blocked") != std::string::npos) {
      res.status = 451;
      res.set_content(R"({"title":"Blocked","detail":"site refused"})", "application/json");
      return;
    }
    Json answer = {{"url", body["url"]}, {"statusCode", 200}};
    // A request for browserHtml gets the page as plain text. Any other gets the raw body in base64
    // with its headers as name and value pairs, so the handler has to read both shapes.
    if (body.contains("browserHtml")) answer["browserHtml"] = "<html>rendered</html>";
    else {
      answer["httpResponseBody"] = "cGxhaW4=";  // "plain"
      answer["httpResponseHeaders"] = Json::array({Json{{"name", "Content-Type"}, {"value", "text/plain"}}});
    }
    res.set_content(answer.dump(), "application/json");
  });
  // Retries are off so that each request reaches the service once, which makes the count of three
  // Authorization headers below exact.
  CrawlEngine engine(settings({{"DOWNLOAD_HANDLERS", Json{{"http", "scrapy_zyte_api.ScrapyZyteAPIDownloadHandler"},
                                                          {"https", "scrapy_zyte_api.ScrapyZyteAPIDownloadHandler"}}},
                               {"ZYTE_API_URL", server.base + "/zyte"}, {"ZYTE_API_KEY", "KEY"}, {"RETRY_TIMES", 0}}),
                     {});
  uint64_t rendered = 0, plain = 0, blocked = 0;
  CrawlRequest r;
  r.url = "http://page.test/a";
  // These options are passed on to the service. The request for /b sets none, and its answer comes
  // back through httpResponseBody.
  r.options = Json{{"zyte_api_automap", Json{{"browserHtml", true}}}};
  engine.add(r, rendered);
  CrawlRequest p;
  p.url = "http://page.test/b";
  engine.add(p, plain);
  CrawlRequest b;
  b.url = "http://page.test/blocked";
  engine.add(b, blocked);
  std::map<uint64_t, CrawlEvent> by_id;
  for (auto& e : drain(engine)) by_id[e.request_id] = e;
  ASSERT_EQ(by_id[rendered].kind, CrawlEvent::Kind::Response);
  EXPECT_EQ(by_id[rendered].response->body, "<html>rendered</html>");
  // The response carries the address of the page, not that of the service the request was posted
  // to.
  EXPECT_EQ(by_id[rendered].response->url, "http://page.test/a");
  EXPECT_EQ(by_id[plain].response->body, "plain");
  EXPECT_EQ(by_id[blocked].kind, CrawlEvent::Kind::Failure);
  EXPECT_NE(by_id[blocked].failure.message.find("site refused"), std::string::npos);
  ASSERT_EQ(auth.size(), 3u);
  for (const auto& a : auth) EXPECT_EQ(a, "Basic S0VZOg==");  // "KEY:"
}

TEST_F(CrawlEngineTest, ZyteHandlerKeepsAVeryLargeSizeCapLarge) {
  // The answer carries the page in base64 inside JSON, so its cap is about twice the page cap;
  // with the largest page cap that doubling must not wrap round to a cap of a few bytes.
  const std::string page(81000, 'x');
  server.server.Post("/zyte", [&](const httplib::Request& req, httplib::Response& res) {
    const Json body = Json::parse(req.body);
    std::string encoded;
    // Three bytes become four base64 characters, so 81000 bytes take 27000 rounds and 108000
    // characters. The answer is thus larger than the page itself.
    for (size_t i = 0; i < page.size(); i += 3) encoded += "eHh4";  // "xxx"
    Json answer = {{"url", body["url"]}, {"statusCode", 200}, {"httpResponseBody", encoded}};
    res.set_content(answer.dump(), "application/json");
  });
  // Doubling the largest value overflows at once. The second value doubles to 2^63 - 4, which
  // still fits, but adding more than 3 bytes to it would not. The third, 2^40, is large with no
  // risk of overflow.
  for (const long long cap : {std::numeric_limits<long long>::max(), std::numeric_limits<long long>::max() / 2 - 1,
                              1LL << 40}) {
    CrawlEngine engine(settings({{"DOWNLOAD_HANDLERS", Json{{"http", "scrapy_zyte_api.ScrapyZyteAPIDownloadHandler"}}},
                                 {"ZYTE_API_URL", server.base + "/zyte"}, {"ZYTE_API_KEY", "KEY"},
                                 {"RETRY_TIMES", 0}, {"DOWNLOAD_MAXSIZE", cap}}),
                       {});
    uint64_t id = 0;
    CrawlRequest r;
    r.url = "http://page.test/large";
    engine.add(r, id);
    const auto events = drain(engine);
    ASSERT_EQ(events.size(), 1u) << cap;
    ASSERT_EQ(events[0].kind, CrawlEvent::Kind::Response) << cap << ": " << events[0].failure.message;
    // Getting the whole page back shows that no cap of a few bytes was applied to the answer.
    EXPECT_EQ(events[0].response->body, page) << cap;
  }
}

}  // namespace
}  // namespace sorvane::platform::crawler
