// Streamed exchanges: the head first, then the body in bounded pieces, over redirects; handler
// exceptions stop the transfer and come out unchanged.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/http/http_client.hpp"
#include "platform/http/loopback_server.hpp"

namespace sorvane::platform::http {
namespace {

using sorvane::testing::LoopbackServer;

// Builds a body whose bytes show where they belong: the step 7 shares no factor with 26, so the
// text runs a, h, o, v, c and repeats only after 26 bytes. Losing a piece of 4096 bytes would
// shift the rest by 14 places in that cycle, and the comparison with the whole pattern would fail.
std::string pattern(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7) % 26);
  return out;
}

class HttpStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.server;
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Kind", "big");
      res.set_content(pattern(300000), "application/pdf");
    });
    // The redirect carries a body of its own, so a client that handed on more than the last
    // answer's body would fail the comparison with the pattern.
    s.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/big");
      res.set_content("redirect body that must not reach the file", "text/plain");
    });
    s.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    s.Get("/gone", [](const httplib::Request&, httplib::Response& res) {
      res.status = 410;
      res.set_content("gone", "text/plain");
    });
    // The head at once, the body only when the test lets it go (or after 5 s).
    s.Get("/held", [this](const httplib::Request&, httplib::Response& res) {
      // The declared length of 4 lets the header go out before the provider has anything to write.
      // wait_for checks release_ under the mutex, so a stray wake-up does not send the body early.
      res.set_content_provider(4, "application/pdf", [this](size_t, size_t, httplib::DataSink& sink) {
        std::unique_lock lock(mutex_);
        released_.wait_for(lock, std::chrono::seconds(5), [this] { return release_; });
        sink.write("body", 4);
        return true;
      });
    });
    // 300 bytes, 10 every 50 ms (200 bytes a second).
    s.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
      // offset is the number of bytes already sent, so after 30 pieces, about 1.5 seconds, the
      // provider ends the body. A release ends it too, as wait_for then returns true; a plain 50
      // ms timeout returns false and the next piece is written.
      res.set_chunked_content_provider("application/pdf", [this](size_t offset, httplib::DataSink& sink) {
        std::unique_lock lock(mutex_);
        if (offset >= 300 || released_.wait_for(lock, std::chrono::milliseconds(50), [this] { return release_; })) {
          sink.done();
          return true;
        }
        return sink.write("0123456789", 10);
      });
    });
    server_.start();
  }

  // Runs before the fixture's members are destroyed: a provider still waiting has to wake up
  // first, or the server's destructor would be held up while it joins its thread.
  void TearDown() override {
    {
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
  }

  struct Seen {
    // A list and not a single status, so that a redirect's head, or a head shown twice, makes the
    // comparison fail.
    std::vector<long> heads;
    std::string body;
    size_t largest_piece = 0;
    std::string kind_header;
  };

  // The handlers keep a reference to seen, which must outlive the exchange. Their own checks prove
  // the order: no body bytes before the head, and exactly one head by the time a piece arrives.
  StreamHandlers collect(Seen& seen) {
    StreamHandlers handlers;
    handlers.on_head = [&seen](const Response& head) {
      seen.heads.push_back(head.status);
      if (const auto* kind = head.header("X-Kind")) seen.kind_header = *kind;
      EXPECT_TRUE(seen.body.empty());
    };
    handlers.on_body = [&seen](std::string_view piece) {
      EXPECT_EQ(seen.heads.size(), 1u);
      seen.body.append(piece);
      seen.largest_piece = std::max(seen.largest_piece, piece.size());
    };
    return handlers;
  }

  // The mutex, the condition and the flag are declared before server_ and so are destroyed after
  // it; the server's handlers use them until its thread has been joined.
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  LoopbackServer server_;
  HttpClient client_;
  HttpSession session_;
};

TEST_F(HttpStreamTest, HeadThenBodyInBoundedPiecesOverRedirects) {
  for (const char* path : {"/big", "/moved"}) {
    for (const bool session : {false, true}) {
      Seen seen;
      Request request;
      request.url = server_.base + path;
      request.buffer_size = 4096;
      HttpSession shared;
      HttpClient single;
      const HttpClient& client = session ? static_cast<const HttpClient&>(shared) : single;
      const Response head = client.send_streamed(request, collect(seen));
      EXPECT_EQ(seen.heads, std::vector<long>{200}) << path;
      EXPECT_EQ(seen.kind_header, "big") << path;
      EXPECT_EQ(seen.body, pattern(300000)) << path;
      EXPECT_LE(seen.largest_piece, 4096u);
      EXPECT_EQ(head.status, 200);
      // The returned head has no body, since the bytes went to on_body; its url is where the
      // redirect ended, also for /moved.
      EXPECT_TRUE(head.body.empty());
      EXPECT_EQ(head.url, server_.base + "/big");
    }
  }
}

TEST_F(HttpStreamTest, AnswersWithoutABodyStillShowTheirHead) {
  for (const auto& [path, status] : std::vector<std::pair<std::string, long>>{{"/empty", 204}, {"/gone", 410}}) {
    Seen seen;
    Request request;
    request.url = server_.base + path;
    // An error status is no exception here: the 410 reaches on_head like the 204, and a throw from
    // this call would fail the test.
    client_.send_streamed(request, collect(seen));
    EXPECT_EQ(seen.heads, std::vector<long>{status}) << path;
  }
}

TEST_F(HttpStreamTest, HandlerExceptionsStopTheTransferUnchanged) {
  Request request;
  request.url = server_.base + "/big";
  request.buffer_size = 1024;
  StreamHandlers refuse_head;
  refuse_head.on_head = [](const Response&) { throw std::out_of_range("refused"); };
  EXPECT_THROW(client_.send_streamed(request, refuse_head), std::out_of_range);

  // With pieces of up to 1024 bytes the handler throws at 11,024 bytes at the latest, so a count
  // below 300,000 shows that the rest was not delivered.
  size_t received = 0;
  StreamHandlers stop_body;
  stop_body.on_body = [&received](std::string_view piece) {
    received += piece.size();
    if (received > 10000) throw std::length_error("enough");
  };
  EXPECT_THROW(session_.send_streamed(request, stop_body), std::length_error);
  EXPECT_LT(received, 300000u);
  // The session's handle serves the next exchange normally.
  Seen seen;
  session_.send_streamed(request, collect(seen));
  EXPECT_EQ(seen.body.size(), 300000u);

  request.url = server_.base + "/gone";
  StreamHandlers status_check;
  status_check.on_head = [](const Response& head) { raise_for_status(head); };
  try {
    client_.send_streamed(request, status_check);
    FAIL() << "the 410 passed";
  } catch (const HTTPError& error) {
    EXPECT_EQ(error.status(), 410);
  }
}

TEST_F(HttpStreamTest, TheHeadGoesToItsHandlerBeforeTheBodyArrives) {
  // The body is held back longer than the read bound: only a head handed over on its own
  // arrival can refuse the answer before the silence ends the exchange.
  Request request;
  request.url = server_.base + "/held";
  request.timeout_seconds = 1;
  for (const bool session : {false, true}) {
    std::vector<long> heads;
    StreamHandlers refuse_head;
    refuse_head.on_head = [&heads](const Response& head) {
      heads.push_back(head.status);
      throw std::out_of_range("refused at the head");
    };
    const HttpClient& client = session ? static_cast<const HttpClient&>(session_) : client_;
    EXPECT_THROW(client.send_streamed(request, refuse_head), std::out_of_range);
    EXPECT_EQ(heads, std::vector<long>{200});
  }
}

TEST_F(HttpStreamTest, AnAnswerBelowTheMinimumRateFails) {
  Request request;
  request.url = server_.base + "/trickle";
  request.read_timeout_seconds = 0.5;  // never silent that long, yet far too slow
  // Over the 0.5 second window this asks for 500 bytes, while the trickle brings about 100.
  request.min_bytes_per_second = 1000;
  size_t received = 0;
  StreamHandlers count;
  count.on_body = [&received](std::string_view piece) { received += piece.size(); };
  try {
    client_.send_streamed(request, count);
    FAIL() << "the trickle passed";
  } catch (const RequestError& error) {
    EXPECT_EQ(error.kind(), RequestError::Kind::Timeout);
    EXPECT_NE(std::string(error.what()).find("fewer than 500 bytes arrived in 0.5 seconds (less than 1000 bytes a second)"),
              std::string::npos)
        << error.what();
  }
  EXPECT_LT(received, 300u);
  // The same answer is read whole when the rate it keeps is enough.
  request.min_bytes_per_second = 100;
  // The handler adds to this same variable, so it starts again from zero. At 100 bytes a second a
  // window needs 50 bytes and gets about 100.
  received = 0;
  client_.send_streamed(request, count);
  EXPECT_EQ(received, 300u);
}

}  // namespace
}  // namespace sorvane::platform::http
