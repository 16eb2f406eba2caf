/*
 * Runs the PDF Services client against a loopback HTTP server that plays the token, upload, job
 * status and download endpoints. BaseUrl redirects the client through an environment variable, and
 * handlers capture local counters and strings by reference so that a test can count requests and
 * change answers between runs. The tests follow an upload from token to asset, a job from polling
 * to its content, and the failures on both ways. Error texts are compared closely because neither
 * the secret nor a signed query may appear in them.
 */
#include "platform/adobe_pdf_services/pdf_services_client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/http/loopback_server.hpp"

namespace sorvane::platform::adobe_pdf_services {
namespace {

using sorvane::testing::LoopbackServer;

// Points the client at a loopback server for the test's lifetime.
class BaseUrl {
 public:
  // The variable belongs to the whole process and is removed by the destructor, so the object
  // needs a name and must live as long as the client's calls. A temporary would clear it at once.
  explicit BaseUrl(const std::string& url) { setenv(BASE_URL_VARIABLE, url.c_str(), 1); }
  ~BaseUrl() { unsetenv(BASE_URL_VARIABLE); }
};

TEST(PDFServices, TokenIsAskedOnceAndRefusalsKeepTheSecretOut) {
  LoopbackServer server;
  int tokens = 0;
  server.server.Post("/token", [&](const httplib::Request& req, httplib::Response& res) {
    ++tokens;
    // The ampersand tests the form encoding: sent unescaped, the value would be split and arrive
    // as "s".
    if (req.get_param_value("client_secret") != "s&cret") {
      res.status = 401;
      // The refusal repeats the secret it received, which gives the client something to mask.
      res.set_content(R"({"error": "invalid_client", "error_description": "bad secret )" +
                          req.get_param_value("client_secret") + R"("})",
                      "application/json");
      return;
    }
    res.set_content(R"({"access_token": "tok"})", "application/json");
  });
  server.server.Post("/assets", [&](const httplib::Request& req, httplib::Response& res) {
    EXPECT_EQ(req.get_header_value("Authorization"), "Bearer tok");
    res.set_content(R"({"assetID": "a1", "uploadUri": ")" + server.base + R"(/put"})", "application/json");
  });
  std::string uploaded;
  server.server.Put("/put", [&](const httplib::Request& req, httplib::Response&) {
    EXPECT_EQ(req.get_header_value("Authorization"), "");  // pre-signed: no credentials
    uploaded = req.body;
  });
  server.start();
  // The extra slash must not lead to "//token", for which no handler is registered.
  const BaseUrl base(server.base + "/");

  PDFServices services({"id", "s&cret"});
  EXPECT_EQ(services.upload("bytes", "application/pdf").asset_id, "a1");
  EXPECT_EQ(services.upload("more", "application/pdf").asset_id, "a1");
  // Two uploads cost a single token request, so the client kept the token from the first.
  EXPECT_EQ(tokens, 1);
  EXPECT_EQ(uploaded, "more");

  try {
    // A new client with its own credentials has to ask for a token itself and so meets the
    // refusal.
    PDFServices({"id", "wrong-secret"}).upload("x", "application/pdf");
    FAIL() << "accepted";
  } catch (const http::ServiceError& error) {
    // The text is the service's description with the secret masked, followed by the error code in
    // brackets.
    EXPECT_EQ(std::string(error.what()), "bad secret *** (invalid_client)");
    EXPECT_EQ(error.status_code(), 401);
  }
}

TEST(PDFServices, JobsArePolledUntilDoneOrFailed) {
  LoopbackServer server;
  int polls = 0;
  std::string outcome = "done";
  server.server.Get("/status", [&](const httplib::Request&, httplib::Response& res) {
    // A delay of 0 keeps the polling from slowing the test down.
    res.set_header("retry-after", "0");
    // Polls 1 and 2 report progress and the third gives the outcome, hence the count of 3 below.
    if (++polls < 3) return res.set_content(R"({"status": "in progress"})", "application/json");
    if (outcome == "done")
      return res.set_content(R"({"status": "done", "resource": {"assetID": "r", "downloadUri": ")" + server.base +
                                 R"(/zip"}})",
                             "application/json");
    // Any outcome other than "done" is itself the JSON body to send.
    res.set_content(outcome, "application/json");
  });
  server.server.Get("/zip", [](const httplib::Request&, httplib::Response& res) { res.set_content("PK", "application/zip"); });
  server.server.Post("/token", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"access_token": "tok"})", "application/json");
  });
  server.start();
  const BaseUrl base(server.base);

  PDFServices services({"id", "secret"});
  const CloudAsset result = services.get_job_result(server.base + "/status");
  EXPECT_EQ(polls, 3);
  EXPECT_EQ(services.get_content(result), "PK");

  // Without this reset the next job would get its outcome on the first poll, with no progress
  // before it.
  polls = 0;
  outcome = R"({"status": "failed", "error": {"code": "E1", "message": "No text.", "status": 422}})";
  try {
    services.get_job_result(server.base + "/status");
    FAIL() << "done";
  } catch (const http::ServiceError& error) {
    EXPECT_EQ(std::string(error.what()), "No text. (E1)");
    // 422 comes from the error object in the body; the HTTP answer itself is a 200.
    EXPECT_EQ(error.status_code(), 422);
  }
  polls = 0;
  outcome = R"({"status": "lost"})";
  // An unknown state ends the job with an error, where polling on might never finish.
  EXPECT_THROW(services.get_job_result(server.base + "/status"), http::ServiceError);
}

TEST(PDFServices, PresignedAddressesLoseTheirQueryInMessages) {
  std::string closed;
  {
    // The server is gone when this scope ends, which leaves an address that was valid but no
    // longer accepts connections.
    LoopbackServer gone;
    gone.start();
    closed = gone.base;
  }
  PDFServices services({"id", "secret"});
  try {
    services.get_content({"r", closed + "/zip?signature=temporary-credential"});
    FAIL() << "connected";
  } catch (const http::RequestError& error) {
    const std::string text = error.what();
    EXPECT_EQ(text.find("temporary-credential"), std::string::npos) << text;
    // Host and path stay readable for diagnosis, and the whole query shrinks to "?...".
    EXPECT_NE(text.find(closed + "/zip?..."), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace sorvane::platform::adobe_pdf_services
