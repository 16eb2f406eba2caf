/*
 * Drives the Document Intelligence client against a fake resource on a loopback server. A start
 * request is checked for its key and answered with the address of an operation, which the returned
 * poller then asks until a final state arrives. The fake records the request target and body and
 * hands out scripted states, so a test sets polls before it starts an analysis. The tests cover
 * the encoding of the request, errors at the start and during polling, unknown states and the time
 * limit.
 */
#include "platform/azure_document_intelligence/document_intelligence_client.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/http/loopback_server.hpp"
#include "base/base64.hpp"

namespace sorvane::platform::azure_document_intelligence {
namespace {

using sorvane::testing::LoopbackServer;

// One analysis resource: `operation` answers each poll with the next of `polls` (the last one
// repeats).
struct FakeResource {
  LoopbackServer server;
  // Needs at least one entry before the first poll, because the index is limited to size() - 1,
  // which wraps around for an empty vector.
  std::vector<std::string> polls;
  // Atomic because the handler counts on a server thread while the test reads the value.
  std::atomic<size_t> polled{0};
  std::string seen_target;
  std::string seen_body;

  FakeResource() {
    // The handlers capture this, so the resource has to stay at one address while the server runs.
    server.server.Post(R"(/documentintelligence/documentModels/(.*))", [this](const httplib::Request& req,
                                                                               httplib::Response& res) {
      if (req.get_header_value("Ocp-Apim-Subscription-Key") != "the-key") {
        res.status = 401;
        // Echoes the key it was sent, as a careless service might.
        res.set_content(R"({"error": {"code": "401", "message": "Access denied for )" +
                            req.get_header_value("Ocp-Apim-Subscription-Key") + R"("}})",
                        "application/json");
        return;
      }
      // Set after the key check, so a refused request leaves no trace here.
      seen_target = req.target;
      seen_body = req.body;
      res.status = 202;
      // The start answer carries no result; this header tells the client where to poll.
      res.set_header("Operation-Location", server.base + "/operation");
    });
    server.server.Get("/operation", [this](const httplib::Request&, httplib::Response& res) {
      // With three entries the polls get 0, 1, 2 and then 2 again.
      const size_t index = std::min(polled++, polls.size() - 1);
      // Asks for no pause between polls, which keeps the tests quick.
      res.set_header("Retry-After", "0");
      res.set_content(polls[index], "application/json");
    });
    server.start();
  }
};

TEST(DocumentIntelligenceClient, AnalyzesAndPollsUntilTheResult) {
  FakeResource resource;
  resource.polls = {R"({"status": "notStarted"})", R"({"status": "running"})",
                    R"({"status": "succeeded", "analyzeResult": {"modelId": "m/1", "pages": []}})"};
  // Both trailing slashes must go, or the recorded target would begin with more than one.
  DocumentIntelligenceClient client(resource.server.base + "//", "the-key");
  // The length of 6 is passed because the content holds a zero byte, at which a plain literal
  // would end.
  const Json result = client.begin_analyze_document("m/1", std::string("%PDF\0x", 6), {"a", "b c"}).result();
  EXPECT_EQ(result, Json::parse(R"({"modelId": "m/1", "pages": []})"));
  EXPECT_EQ(resource.polled, 3u);
  // The slash in the model id is escaped as %2F so that it stays one path segment. The features
  // are joined by a comma, sent as %2C, and the space becomes %20.
  EXPECT_EQ(resource.seen_target, "/documentintelligence/documentModels/m%2F1:analyze?api-version=2024-11-30"
                                  "&features=a%2Cb%20c");
  EXPECT_EQ(Json::parse(resource.seen_body), Json({{"base64Source", base::base64_encode(std::string("%PDF\0x", 6))}}));
}

TEST(DocumentIntelligenceClient, FailuresCarryTheServiceWordsWithoutTheKey) {
  FakeResource resource;
  resource.polls = {R"({"status": "failed", "error": {"code": "InvalidContent", "message": "Corrupt."}})"};
  try {
    // A wrong key already fails on the start request, so no poller is needed to see the error.
    DocumentIntelligenceClient(resource.server.base, "other-key").begin_analyze_document("m", "x", {});
    FAIL() << "accepted";
  } catch (const http::ServiceError& error) {
    EXPECT_EQ(error.status_code(), 401);
    // The service's code comes first, and the echoed key is masked.
    EXPECT_EQ(std::string(error.what()), "(401) Access denied for ***");
  }
  DocumentIntelligenceClient echoing(resource.server.base, "the-key");
  // The start succeeds here; the failed state only comes out when result() polls.
  AnalyzePoller poller = echoing.begin_analyze_document("m", "x", {});
  try {
    poller.result();
    FAIL() << "succeeded";
  } catch (const http::ServiceError& error) {
    EXPECT_EQ(std::string(error.what()), "(InvalidContent) Corrupt.");
    EXPECT_EQ(error.error_code(), "InvalidContent");
  }
}

TEST(DocumentIntelligenceClient, UnknownStatesAndEndlessOperationsEnd) {
  FakeResource resource;
  resource.polls = {R"({"status": "paused"})"};
  DocumentIntelligenceClient client(resource.server.base, "the-key");
  // A state the client doesn't know ends the wait with an error at the first poll.
  EXPECT_THROW(client.begin_analyze_document("m", "x", {}).result(), http::ServiceError);

  // The poll counter carries on from the run above, but with one entry the index is limited to 0,
  // so each poll says running.
  resource.polls = {R"({"status": "running"})"};
  PollSettings impatient;
  // Ends the otherwise endless operation after about 0.2 seconds.
  impatient.max_wait_seconds = 0.2;
  impatient.default_interval_seconds = 0.05;
  DocumentIntelligenceClient bounded(resource.server.base, "the-key", http::default_client(), impatient);
  try {
    bounded.begin_analyze_document("m", "x", {}).result();
    FAIL() << "ended";
  } catch (const http::RequestError& error) {
    // The kind sets running out of time apart from other request errors.
    EXPECT_EQ(error.kind(), http::RequestError::Kind::Timeout);
  }
}

}  // namespace
}  // namespace sorvane::platform::azure_document_intelligence
