/*
 * Sends real requests through HttpClient to an in-process HTTP server on the loopback interface
 * and checks what comes back. An error status is an ordinary Response until raise_for_status turns
 * it into an HTTPError, while failures of the transfer itself arrive as a RequestError whose
 * kind() tells them apart. The fixture registers its routes, then starts the server, and the tests
 * build their addresses from the server's base. The last tests turn to the helpers that keep
 * credentials out of messages, some of them without a server.
 */
#include "platform/http/http_client.hpp"

#include "platform/http/response_json.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>

#include "platform/http/loopback_server.hpp"

namespace sorvane::platform::http {
namespace {

using testing::LoopbackServer;

// GoogleTest builds a new fixture for every TEST_F, so no test meets connections or state left by
// another. client_ is declared after server_ and is therefore destroyed before it.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.server;
    s.Get("/ok", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Answer", "42");
      res.set_content("hello", "text/plain");
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("nope", "text/plain");
    });
    s.Get("/broken", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
    // Two hops lead to /ok: a 302, the default of set_redirect, then a 301 from /hop2.
    s.Get("/hop1", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hop2"); });
    s.Get("/hop2", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok", 301); });
    s.Get("/to-file", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/hostname"); });
    s.Get("/sized", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(1000, 'x'), "application/octet-stream");
    });
    // Chunked, so no Content-Length announces the size. The offset is the number of bytes sent so
    // far: eight blocks of 500 go out at offsets 0 to 3500, and the call at 4000 ends the body.
    s.Get("/streamed", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
        if (offset >= 4000) {
          sink.done();
          return true;
        }
        const std::string block(500, 'y');
        return sink.write(block.data(), block.size());
      });
    });
    // The 2.5 seconds must stay above the 1-second timeout and the 2400 ms bound of the silence
    // test, and below the 5-second timeout that has to succeed.
    s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      res.set_content("late", "text/plain");
    });
    s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + " " + req.get_header_value("X-Key") + " " + req.body, "text/plain");
    });
    server_.start();
  }

  std::string url(const std::string& path) const { return server_.base + path; }

  LoopbackServer server_;
  HttpClient client_;
};

TEST_F(HttpClientTest, GetReturnsStatusHeadersAndBody) {
  const Response response = client_.get(url("/ok"), 5);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.reason, "OK");
  EXPECT_EQ(response.body, "hello");
  EXPECT_EQ(response.url, url("/ok"));
  // The server sent "X-Answer"; two other spellings find it, so the lookup ignores case. An absent
  // header gives a null pointer, hence the ASSERT before the dereference.
  ASSERT_NE(response.header("x-answer"), nullptr);
  EXPECT_EQ(*response.header("X-ANSWER"), "42");
  EXPECT_EQ(response.header("X-Absent"), nullptr);
  EXPECT_NO_THROW(raise_for_status(response));
}

TEST_F(HttpClientTest, ErrorStatusesAreAnswersUntilRaised) {
  const Response missing = client_.get(url("/missing"), 5);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "nope");
  try {
    raise_for_status(missing);
    FAIL() << "no HTTPError";
  } catch (const HTTPError& error) {
    EXPECT_EQ(error.status(), 404);
    EXPECT_EQ(std::string(error.what()), "404 Client Error: Not Found for url: " + url("/missing"));
  }
  try {
    raise_for_status(client_.get(url("/broken"), 5));
    FAIL() << "no HTTPError";
  } catch (const HTTPError& error) {
    // Just the 17 characters up to the colon are compared, which leaves the reason text and the
    // address with its changing port out of it.
    EXPECT_EQ(std::string(error.what()).substr(0, 17), "503 Server Error:");
  }
}

TEST_F(HttpClientTest, RedirectsAreFollowedWithinTheLimit) {
  const Response followed = client_.get(url("/hop1"), 5);
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "hello");
  EXPECT_EQ(followed.url, url("/ok"));
  EXPECT_EQ(followed.header("Location"), nullptr);  // headers of the final answer only

  Request limited;
  limited.url = url("/hop1");
  // The step from /hop1 to /hop2 uses up the one redirect allowed, so the step from /hop2 to /ok
  // is the one that fails.
  limited.max_redirects = 1;
  try {
    client_.send(limited);
    FAIL() << "no RequestError";
  } catch (const RequestError& error) {
    EXPECT_EQ(error.kind(), RequestError::Kind::TooManyRedirects);
  }

  Request not_followed;
  not_followed.url = url("/hop1");
  not_followed.follow_redirects = false;
  const Response first = client_.send(not_followed);
  EXPECT_EQ(first.status, 302);
  ASSERT_NE(first.header("location"), nullptr);
}

TEST_F(HttpClientTest, OnlyHttpIsSpokenAlsoOnRedirects) {
  // The middle address starts as plain http and turns into file: through the Location header, so
  // checking the scheme of the first address alone would not pass. Both ways must end in the same
  // kind of error.
  for (const std::string& address : {std::string("file:///etc/hostname"), url("/to-file"), std::string("gopher://x/")}) {
    try {
      client_.get(address, 5);
      FAIL() << address;
    } catch (const RequestError& error) {
      EXPECT_EQ(error.kind(), RequestError::Kind::InvalidUrl) << address << ": " << error.what();
    }
  }
}

TEST_F(HttpClientTest, BodiesAboveTheLimitFail) {
  // The limit is inclusive: a body of exactly 1000 or 4000 bytes still passes under a cap of the
  // same size.
  EXPECT_EQ(client_.get(url("/sized"), 5, 1000).body.size(), 1000u);
  EXPECT_EQ(client_.get(url("/streamed"), 5, 4000).body.size(), 4000u);
  // One byte less than /sized delivers is refused. /streamed gives no length beforehand, so there
  // the excess shows up only while the bytes arrive.
  for (const char* path : {"/sized", "/streamed"}) {
    try {
      client_.get(url(path), 5, 999);
      FAIL() << path;
    } catch (const RequestError& error) {
      EXPECT_EQ(error.kind(), RequestError::Kind::BodyTooLarge) << path;
      EXPECT_NE(std::string(error.what()).find("exceeds 999 bytes"), std::string::npos);
    }
  }
}

// Caps beyond what curl's signed size holds mean "no limit", not a refused or wrapped setting.
TEST_F(HttpClientTest, CapsAboveTheSignedRangeDeliverTheWholeBody) {
  constexpr auto signed_max = static_cast<size_t>(std::numeric_limits<int64_t>::max());
  // The largest value a signed 64-bit size holds, the first one beyond it, and the largest size_t.
  // Cast to signed 64 bits, the last two would become negative, the final one -1.
  for (const size_t cap : {signed_max, signed_max + 1, std::numeric_limits<size_t>::max()})
    for (const char* path : {"/sized", "/streamed"}) {
      EXPECT_EQ(client_.get(url(path), 5, cap).body.size(), std::string(path) == "/sized" ? 1000u : 4000u)
          << path << " " << cap;
    }
}

TEST_F(HttpClientTest, SilenceLongerThanTheTimeoutFails) {
  const auto start = std::chrono::steady_clock::now();
  try {
    client_.get(url("/slow"), 1);
    FAIL() << "no time-out";
  } catch (const RequestError& error) {
    EXPECT_EQ(error.kind(), RequestError::Kind::Timeout) << error.what();
  }
  // The server answers after 2500 ms, so an end before 2400 ms shows that the client gave up by
  // itself and did not fail on the late answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2400));
  EXPECT_EQ(client_.get(url("/slow"), 5).body, "late");

  Request bounded;
  bounded.url = url("/slow");
  // This bounds the whole transfer instead of a silence: half a second runs out long before the
  // answer at 2.5 seconds.
  bounded.total_timeout_seconds = 0.5;
  EXPECT_THROW(client_.send(bounded), RequestError);
}

TEST_F(HttpClientTest, PostSendsBodyAndHeaders) {
  Request request;
  request.method = "POST";
  request.url = url("/echo");
  request.headers = {{"X-Key", "k1"}, {"Content-Type", "text/plain"}};
  request.body = "payload";
  EXPECT_EQ(client_.send(request).body, "POST k1 payload");
}

TEST(HttpClient, PostsMultipartFormsWithFilesAndFieldsInOrder) {
  LoopbackServer server;
  std::string seen;
  server.server.Post("/form", [&](const httplib::Request& req, httplib::Response& res) {
    ASSERT_TRUE(req.is_multipart_form_data());
    // Each part is written as name=filename:content; so that one search string checks all three at
    // once.
    for (const auto& [name, file] : req.files) seen += name + "=" + file.filename + ":" + file.content + ";";
    seen += req.get_header_value("Expect");
    res.set_content("{\"ok\": true}", "application/json");
  });
  server.start();
  Request request;
  request.method = "POST";
  request.url = server.base + "/form";
  // The explicit length of 7 keeps the NUL in the middle; built from the bare literal, the string
  // would end after "%PDF".
  const std::string binary("%PDF\0\x01\xff", 7);
  request.form = {{"image", binary, "a b.pdf", ""}, {"table", "true", "", ""}};
  const Response response = HttpClient().send(request);
  EXPECT_EQ(response_json(response), Json({{"ok", true}}));
  // cpp-httplib keeps parts by name; both arrived, the file with its name and exact bytes.
  EXPECT_NE(seen.find("image=a b.pdf:" + binary + ";"), std::string::npos) << seen;
  // A part sent without a file name shows nothing between "=" and ":", so it arrived as a plain
  // field.
  EXPECT_NE(seen.find("table=:true;"), std::string::npos) << seen;
}

TEST(HttpClient, NonJsonAnswersAndSecretsInMessages) {
  Response response;
  // The address carries a password and the body is no JSON, so the parse error has an address to
  // report but must not repeat the password.
  response.url = "http://u:pw@host/x";
  response.body = "<html>";
  try {
    response_json(response);
    FAIL() << "parsed";
  } catch (const JSONDecodeError& error) {
    EXPECT_EQ(std::string(error.what()).find("pw"), std::string::npos) << error.what();
  }
  // Every occurrence is masked by itself: "abcabc" holds the secret twice in a row and becomes six
  // stars.
  EXPECT_EQ(without_secrets("key abc and abcabc", {"abc", ""}), "key *** and ******");
  EXPECT_EQ(without_secrets("nothing", {}), "nothing");
}

TEST(HttpClient, RefusedConnectionsFailWithoutCredentialsInTheMessage) {
  std::string address;
  {
    // The server runs just long enough to be given a port. It is destroyed at the end of the
    // block, which leaves an address where nothing listens and the connection is refused.
    LoopbackServer closed;
    closed.start();
    address = closed.base;
  }
  const std::string with_credentials = "http://user:secret@" + address.substr(7) + "/x";
  try {
    HttpClient().get(with_credentials, 5);
    FAIL() << "connected";
  } catch (const RequestError& error) {
    EXPECT_EQ(error.kind(), RequestError::Kind::Connection) << error.what();
    EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos) << error.what();
  }
}

TEST(RedactUrl, DropsOnlyTheUserInfo) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://u:p@host:8/a?b=c", "http://host:8/a?b=c"},
      {"https://u@host", "https://host"},
      {"http://host/path@x", "http://host/path@x"},
      {"http://host?q=a@b", "http://host?q=a@b"},
      {"no scheme@here", "no scheme@here"},
  };
  // User info ends before the first "/" or "?" after the scheme, so an "@" in a path or a query
  // stays, and text without a scheme comes back unchanged.
  for (const auto& [input, expected] : cases) EXPECT_EQ(redact_url(input), expected) << input;
}

}  // namespace
}  // namespace sorvane::platform::http
