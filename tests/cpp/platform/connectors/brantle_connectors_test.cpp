// The connector client against a loopback service that speaks the documented wire shape.

#include "platform/connectors/brantle_connectors.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "platform/http/loopback_server.hpp"
#include "platform/http/response_json.hpp"
#include "base/errors.hpp"
#include "base/base64.hpp"

namespace sorvane::platform::connectors {
namespace {

using sorvane::testing::LoopbackServer;

// Each test gets its own server, which stores each request it handles before answering. Tests can
// therefore check both what the client made of an answer and what it really sent, in order.
class BrantleConnectorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.server;
    s.Post("/api/auth/token", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      const Json body = Json::parse(req.body);
      // The key header and the secret must both match. The refusal deliberately repeats the
      // secret, so that a test can check that the client keeps it out of its error text.
      if (req.get_header_value("X-API-Key") != "key-1" || body.value("secret", "") != "s3cret") {
        res.status = 401;
        res.set_content(R"({"error":"bad credentials for s3cret"})", "application/json");
        return;
      }
      // The token is built from the identifier, so "ann" gets "tok-ann" and later requests show
      // whose token they carry.
      res.set_content(R"({"token":"tok-)" + body.value("identifier", "") + R"("})", "application/json");
    });
    s.Get("/api/integrations", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      // This one token sees no `google_drive`; any other bearer value gets both integrations.
      if (req.get_header_value("Authorization") == "Bearer tok-nodrive")
        res.set_content(R"({"integrations":[{"name":"dropbox"}]})", "application/json");
      else
        res.set_content(R"({"integrations":[{"name":"dropbox"},{"name":"google_drive","id":7}]})", "application/json");
    });
    s.Post("/api/integrations/google_drive/actions/download_file", [this](const httplib::Request& req,
                                                                           httplib::Response& res) {
      record(req);
      const Json body = Json::parse(req.body);
      const std::string id = body["params"].value("id", "");
      // The requested id picks the answer: a failing upstream, a success whose `items` is not an
      // array, or two files.
      if (id == "broken") {
        res.status = 502;
        res.set_content("upstream failed", "text/plain");
      } else if (id == "odd") {
        res.set_content(R"({"items":{"data":1}})", "application/json");
      } else {
        Json items = Json::array();
        // The explicit length of 6 keeps the NUL inside the file bytes, so a client that handled
        // them as a C string would lose the end.
        items.push_back({{"data", {{"filename", "a.pdf"}, {"file", base::base64_encode(std::string("%PDF\0x", 6))}}}});
        items.push_back({{"data", {{"filename", "b.txt"}, {"file", base::base64_encode("hello")}}}});
        res.set_content(Json({{"items", items}}).dump(), "application/json");
      }
    });
    server_.start();
  }

  void record(const httplib::Request& req) {
    // Handlers run on the server's threads, so appending is guarded.
    std::lock_guard lock(mutex_);
    seen_.push_back(req);
  }

  LoopbackServer server_;
  std::mutex mutex_;
  std::vector<httplib::Request> seen_;
};

TEST_F(BrantleConnectorsTest, AuthenticatesChecksIntegrationsAndRunsActions) {
  // The base address ends in a slash here and has none in the next test; both must lead to the
  // same routes.
  auto client = BrantleConnectors::create("key-1", server_.base + "/api/");
  const ConnectorUser user = client->authenticate("ann", "s3cret");
  EXPECT_EQ(user.token, "tok-ann");
  EXPECT_TRUE(client->user_has_integration("google_drive", user.token));
  EXPECT_FALSE(client->user_has_integration("google_drive", "tok-nodrive"));
  const Integration drive = client->connect("google_drive");
  const ConnectorResponse response =
      drive.action("download_file").params({{"id", "F1"}, {"export_format", "pdf"}}).token(user.token).run();
  const Json& items = response.get_all_items();
  ASSERT_EQ(items.size(), 2u);
  const ConnectorFile first = connector_file(items[0]["data"]);
  EXPECT_EQ(first.filename, "a.pdf");
  EXPECT_EQ(first.file, std::string("%PDF\0x", 6));

  // One sign-in, two integration checks and one action make four requests, so `connect` sends
  // none. The assertion also guards the indexing below.
  ASSERT_EQ(seen_.size(), 4u);
  EXPECT_EQ(Json::parse(seen_[0].body), Json({{"identifier", "ann"}, {"secret", "s3cret"}}));
  // Signing in happens before there is a token, so no Authorization header may be sent.
  EXPECT_EQ(seen_[0].get_header_value("Authorization"), "");
  EXPECT_EQ(seen_[1].get_header_value("Authorization"), "Bearer tok-ann");
  const auto& action = seen_[3];
  EXPECT_EQ(action.get_header_value("X-API-Key"), "key-1");
  EXPECT_EQ(action.get_header_value("Authorization"), "Bearer tok-ann");
  // The parameters travel nested under `params`, not at the top level of the body.
  EXPECT_EQ(Json::parse(action.body), Json({{"params", {{"id", "F1"}, {"export_format", "pdf"}}}}));
}

TEST_F(BrantleConnectorsTest, RefusalsAndOddAnswersAreClearErrors) {
  auto client = BrantleConnectors::create("key-1", server_.base + "/api");
  try {
    client->authenticate("ann", "wrong");
    FAIL();
  } catch (const http::ServiceError& error) {
    EXPECT_EQ(error.status_code(), 401);
    EXPECT_EQ(error.python_class(), "ConnectorError");
    EXPECT_NE(std::string(error.what()).find("bad credentials"), std::string::npos);
  }
  // A secret the service echoes back never reaches the message.
  try {
    // The wrong key is refused with a body that contains the very secret that was sent, which must
    // be gone from the message.
    BrantleConnectors::create("wrong-key", server_.base + "/api")->authenticate("ann", "s3cret");
    FAIL();
  } catch (const http::ServiceError& error) {
    EXPECT_EQ(std::string(error.what()).find("s3cret"), std::string::npos) << error.what();
  }
  const Integration drive = client->connect("google_drive");
  try {
    drive.action("download_file").params({{"id", "broken"}}).token("t").run();
    FAIL();
  } catch (const http::ServiceError& error) {
    EXPECT_EQ(error.status_code(), 502);
    EXPECT_NE(std::string(error.what()).find("upstream failed"), std::string::npos);
  }
  // The status is 200 here, so the error comes from the shape of the body and is a `ValueError`,
  // not a `ServiceError`.
  EXPECT_THROW(drive.action("download_file").params({{"id", "odd"}}).token("t").run(), ValueError);
  EXPECT_THROW(client->connect("no_such").action("x").token("t").run(), http::ServiceError);  // 404
  // Parameters that are not an object are refused as they are set, before any request is run.
  EXPECT_THROW(drive.action("download_file").params(Json::array()), TypeError);
}

TEST(ConnectorAnswers, ItemsAndFilesAreChecked) {
  // Builds an answer by hand, so these checks need no server.
  auto answer = [](long status, std::string body) {
    http::Response response;
    response.status = status;
    response.body = std::move(body);
    return response;
  };
  EXPECT_EQ(ConnectorResponse::from_answer(answer(200, R"({"items":[]})")).get_all_items().size(), 0u);
  // In turn: the body is not an object, `items` is null, an item is not an object, and `items` is
  // absent.
  for (const char* bad : {R"([])", R"({"items":null})", R"({"items":[1]})", R"({})"})
    EXPECT_THROW(ConnectorResponse::from_answer(answer(200, bad)), ValueError) << bad;
  EXPECT_THROW(ConnectorResponse::from_answer(answer(200, "not json")), http::JSONDecodeError);
  // The body is valid JSON, so it is the status that makes this a service error.
  EXPECT_THROW(ConnectorResponse::from_answer(answer(500, R"({"error":"x"})")), http::ServiceError);

  EXPECT_THROW(connector_file(Json::array()), TypeError);
  // In turn: no filename, a filename that is not a string, no file, and a file that is not valid
  // base64, since a single character cannot encode a whole byte.
  for (const Json& data : {Json{{"file", "aGk="}}, Json{{"filename", 3}, {"file", "aGk="}}, Json{{"filename", "a"}},
                           Json{{"filename", "a"}, {"file", "a"}}})
    EXPECT_THROW(connector_file(data), ValueError) << data.dump();
  EXPECT_EQ(connector_file({{"filename", "a"}, {"file", "aGk="}}).file, "hi");
}

TEST(BrantleConnectors, DefaultsToTheServiceAddress) {
  EXPECT_EQ(BrantleConnectors::create("k")->api_base_url(), DEFAULT_API_BASE_URL);
  // All trailing slashes are trimmed, not just one.
  EXPECT_EQ(BrantleConnectors::create("k", "http://h/x//")->api_base_url(), "http://h/x");
}

}  // namespace
}  // namespace sorvane::platform::connectors
