/*
 * Checks what lies around a single request: building a query string, repeating failed requests
 * under RetryRules, keeping a connection in HttpSession, and the separate time bounds. Loopback
 * routes play the failing or slow server, and counters in the fixture show how often it was really
 * asked. send_with_retries takes its sleep function as an argument, so the retry tests record the
 * waits instead of spending them. The time-out tests do wait in real time, and their numbers
 * depend on the delays in the handlers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "loopback_server.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/response_json.hpp"

namespace sorvane::platform::http {
namespace {

using testing::LoopbackServer;

TEST(WithQuery, EncodesLikeAFormAndKeepsTheFragment) {
  // A space becomes "+", "&" becomes %26 and "é" its two UTF-8 bytes, %C3%A9, while "~-._" stay as
  // they are.
  EXPECT_EQ(with_query("http://h/p", {{"a b", "c&d"}, {"e", "é~-._"}}), "http://h/p?a+b=c%26d&e=%C3%A9~-._");
  // An existing query is continued with "&", and the new pair goes in before "#top"; after the
  // fragment it would not be part of the query.
  EXPECT_EQ(with_query("http://h/p?x=1#top", {{"y", "2"}}), "http://h/p?x=1&y=2#top");
  // A trailing "?" gets no "&" after it, and an empty value still keeps its "=".
  EXPECT_EQ(with_query("http://h/p?", {{"y", ""}}), "http://h/p?y=");
  EXPECT_EQ(with_query("http://h/p", {}), "http://h/p");
}

// The handlers run on the server's threads while the test body reads the counters, so both are
// atomic.
class RetryRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server.Get("/flaky", [this](const httplib::Request&, httplib::Response& res) {
      // Calls 1 and 2 get a 503 that asks for a wait of 7 seconds; call 3 succeeds.
      if (++flaky_calls_ < 3) {
        res.status = 503;
        res.set_header("Retry-After", "7");
      } else {
        res.set_content("ok", "text/plain");
      }
    });
    server_.server.Get("/always", [this](const httplib::Request&, httplib::Response& res) {
      ++always_calls_;
      res.status = 500;
    });
    // GET and POST on /always share one counter, so a test that uses both has to reset it in
    // between.
    server_.server.Post("/always", [this](const httplib::Request&, httplib::Response& res) {
      ++always_calls_;
      res.status = 500;
    });
    // Answers with the client's own address and port, which stay the same just as long as the
    // connection does.
    server_.server.Get("/keepalive", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.remote_addr + ":" + std::to_string(req.remote_port), "text/plain");
    });
    server_.start();
  }
  Request get(const std::string& path, const std::string& method = "GET") {
    Request request;
    request.method = method;
    request.url = server_.base + path;
    request.timeout_seconds = 5;
    return request;
  }
  LoopbackServer server_;
  std::atomic<int> flaky_calls_{0};
  std::atomic<int> always_calls_{0};
};

TEST_F(RetryRulesTest, ListedStatusesAreRepeatedAfterRetryAfter) {
  RetryRules rules;
  rules.total = 3;
  rules.status_forcelist = {503};
  std::vector<double> slept;
  // The lambda stands in for the real sleep; otherwise this test would take 14 seconds.
  const Response response = send_with_retries(HttpClient(), get("/flaky"), rules, [&](double s) { slept.push_back(s); });
  EXPECT_EQ(response.body, "ok");
  EXPECT_EQ(slept, (std::vector<double>{7, 7}));
}

TEST_F(RetryRulesTest, UsedUpRetriesRaiseRetryExhaustedAndBackOffGrows) {
  RetryRules rules;
  rules.total = 3;
  rules.status_forcelist = {500};
  rules.backoff_factor = 1;
  std::vector<double> slept;
  try {
    send_with_retries(HttpClient(), get("/always"), rules, [&](double s) { slept.push_back(s); });
    FAIL();
  } catch (const RequestError& error) {
    EXPECT_EQ(error.kind(), RequestError::Kind::RetryExhausted);
    EXPECT_NE(std::string(error.what()).find("too many 500 error responses"), std::string::npos);
  }
  // total counts the repetitions, not the requests: one first attempt plus three repetitions make
  // four calls.
  EXPECT_EQ(always_calls_, 4);
  // With a factor of 1, the second repetition waits 2 seconds and the third 4, doubling each time.
  // The first goes out without calling the sleep function at all.
  EXPECT_EQ(slept, (std::vector<double>{2, 4}));  // none before the first repetition

  always_calls_ = 0;  // methods outside the allowed list get the answer as it is
  Request post = get("/always", "POST");
  post.body = "x";
  // POST is not among the methods repeated by default, so the 500 comes back as a Response after
  // one call, although the status is listed and no RequestError is raised.
  EXPECT_EQ(send_with_retries(HttpClient(), post, rules).status, 500);
  EXPECT_EQ(always_calls_, 1);
}

TEST_F(RetryRulesTest, ASessionReusesItsConnection) {
  HttpSession session;
  const std::string first = session.send(get("/keepalive")).body;
  EXPECT_EQ(session.send(get("/keepalive")).body, first);
  // The session still holds its connection open here, so the separate client must come from
  // another port.
  EXPECT_NE(HttpClient().send(get("/keepalive")).body, first);
}

TEST(HttpTimeouts, ReadBoundIsSeparateAndZeroMeansNoLimit) {
  LoopbackServer server;
  server.server.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    res.set_content("late", "text/plain");
  });
  server.start();
  Request request;
  request.url = server.base + "/slow";
  // Connecting on loopback takes almost no time, so the failure has to come from the 1-second read
  // bound, which the answer at 1.5 seconds misses.
  request.connect_timeout_seconds = 5;
  request.read_timeout_seconds = 1;
  try {
    HttpClient().send(request);
    FAIL();
  } catch (const RequestError& error) {
    EXPECT_EQ(error.kind(), RequestError::Kind::Timeout) << error.what();
  }
  request.read_timeout_seconds = 0;  // no limit
  EXPECT_EQ(HttpClient().send(request).body, "late");

}

TEST(HttpTimeouts, AFractionalReadBoundEndsTheWaitWhenItRunsOut) {
  LoopbackServer server;
  server.server.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    res.set_content("late", "text/plain");
  });
  server.start();
  // The same 0.3 seconds are set once through the read bound and once through the general timeout;
  // both must give the same kind, message and waiting time.
  for (const bool bound_by_read : {true, false}) {
    Request request;
    request.url = server.base + "/slow";
    if (bound_by_read) request.read_timeout_seconds = 0.3;
    else request.timeout_seconds = 0.3;
    const auto start = std::chrono::steady_clock::now();
    try {
      HttpClient().send(request);
      FAIL() << "no time-out";
    } catch (const RequestError& error) {
      EXPECT_EQ(error.kind(), RequestError::Kind::Timeout) << error.what();
      EXPECT_NE(std::string(error.what()).find("no data for 0.3 seconds"), std::string::npos) << error.what();
    }
    // Rounded up to whole seconds the wait would last a second or more.
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::milliseconds(900));
  }
}

TEST(HttpTimeouts, BytesArrivingWithinTheReadBoundKeepTheAnswerGoing) {
  LoopbackServer server;
  // The head at once, then a piece every 120 ms for well over the bound in all (a type the
  // server does not compress, which would hold the pieces back).
  server.server.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
    // Each call sends one byte, so the offset counts the pieces: six pieces at offsets 0 to 5,
    // then the end.
    res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
      if (offset >= 6) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(120));
      return sink.write("x", 1);
    });
  });
  server.start();
  Request request;
  request.url = server.base + "/trickle";
  // Six pauses of 120 ms make about 720 ms, well over 0.4 seconds, yet no single gap comes near
  // it. The bound must start anew with arriving data, or the body would be cut off.
  request.read_timeout_seconds = 0.4;
  EXPECT_EQ(HttpClient().send(request).body, std::string(6, 'x'));
  HttpSession session;  // the same on a kept connection, twice
  EXPECT_EQ(session.send(request).body, std::string(6, 'x'));
  EXPECT_EQ(session.send(request).body, std::string(6, 'x'));
}

TEST(ResponseJson, BodiesThatAreNotJsonRaiseJsonDecodeError) {
  Response response;
  // The leading byte order mark is skipped. The 23-digit integer does not fit into 64 bits and
  // comes back as a binary value, not as a rounded floating-point number.
  response.body = "\xEF\xBB\xBF{\"a\": 12345678901234567890123}";
  EXPECT_EQ(response_json(response)["a"].type(), Json::value_t::binary);
  response.body = "<html>";
  EXPECT_THROW(response_json(response), JSONDecodeError);
}

}  // namespace
}  // namespace sorvane::platform::http
