// The Firecrawl client against a loopback service: the request it sends and the result it reads.

#include "platform/firecrawl/firecrawl_client.hpp"

#include <gtest/gtest.h>

#include "platform/http/loopback_server.hpp"
#include "platform/http/response_json.hpp"
#include "base/errors.hpp"

namespace sorvane::platform::firecrawl {
namespace {

using sorvane::testing::LoopbackServer;

// An underscore between words is dropped and the next letter is raised. A leading underscore
// stays, a trailing one goes, a doubled one counts once, and a name already in camel case is left
// alone.
TEST(CamelCase, JoinsWordsOfOptionNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"only_main_content", "onlyMainContent"}, {"formats", "formats"},     {"wait_for", "waitFor"},
      {"rawHtml", "rawHtml"},                   {"_private", "_private"},   {"a__b", "aB"},
      {"max_age_2", "maxAge2"},                 {"trailing_", "trailing"}, {"", ""},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(camel_case(name), expected) << name;
}

TEST(Firecrawl, PostsTheScrapeAndReadsTheDataWithoutNulls) {
  LoopbackServer server;
  // A copy of the request, because the handler's own reference is not valid after it returns.
  httplib::Request seen;
  server.server.Post("/v2/scrape", [&seen](const httplib::Request& req, httplib::Response& res) {
    seen = req;
    res.set_content(
        R"({"success":true,"data":{"markdown":"# T","html":"<p>x</p>","rawHtml":null,"metadata":{"title":"T","x":null},"links":[]}})",
        "application/json");
  });
  server.start();
  // The base ends in a slash, which must not be doubled: the server answers at exactly /v2/scrape.
  const Firecrawl client("fc-key", server.base + "/");
  const Json data = client.scrape("https://example.test/p", {{"formats", {"markdown", "html"}}, {"only_main_content", false}});
  EXPECT_EQ(seen.get_header_value("Authorization"), "Bearer fc-key");
  // Option names change to camel case, while their values are sent as given.
  EXPECT_EQ(Json::parse(seen.body),
            Json({{"url", "https://example.test/p"}, {"formats", {"markdown", "html"}}, {"onlyMainContent", false}}));
  // A null directly under data is dropped, as rawHtml is, but the one inside metadata stays.
  // Comparing the dumped text also checks that the fields keep their order.
  EXPECT_EQ(data.dump(), R"({"markdown":"# T","html":"<p>x</p>","metadata":{"title":"T","x":null},"links":[]})");
  // The page address is an argument of its own, so options may not set it again. Options that are
  // not an object are refused as well.
  EXPECT_THROW(client.scrape("https://example.test/p", {{"url", "other"}}), TypeError);
  EXPECT_THROW(client.scrape("https://example.test/p", Json::array()), TypeError);
}

TEST(Firecrawl, RefusalsAreServiceErrors) {
  // Builds a response by hand, so reading an answer can be tested without a server.
  auto answer = [](long status, std::string body) {
    http::Response response;
    response.status = status;
    response.body = std::move(body);
    return response;
  };
  // A refusal may show in the status, in a false success flag under status 200, or in an error
  // body that is plain text. All three give a ServiceError with the HTTP status, even when that is
  // 200, and with the service's message in its text.
  for (const auto& [status, body] : std::vector<std::pair<long, std::string>>{
           {401, R"({"success":false,"error":"Unauthorized: Invalid token"})"},
           {200, R"({"success":false,"error":"Unauthorized: Invalid token"})"},
           {500, "Unauthorized: Invalid token (plain text)"}}) {
    try {
      read_scrape_answer(answer(status, body));
      FAIL() << body;
    } catch (const http::ServiceError& error) {
      EXPECT_EQ(error.status_code(), status);
      EXPECT_EQ(error.python_module(), "sorvane.platform.firecrawl");
      EXPECT_NE(std::string(error.what()).find("Unauthorized: Invalid token"), std::string::npos) << error.what();
    }
  }
  // These bodies parse as JSON but are not an object, lack data, or have data that is not an
  // object.
  for (const char* bad : {R"([1])", R"({"success":true})", R"({"success":true,"data":[]})"})
    EXPECT_THROW(read_scrape_answer(answer(200, bad)), ValueError) << bad;
  // Under status 200 a body that is no JSON is a decoding error, whereas the plain text under
  // status 500 above counts as a refusal.
  EXPECT_THROW(read_scrape_answer(answer(200, "<html>")), http::JSONDecodeError);
}

}  // namespace
}  // namespace sorvane::platform::firecrawl
