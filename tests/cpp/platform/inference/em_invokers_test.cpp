/*
 * Checks the clients that turn texts into vectors, and the parsing of model ids. An invoker gets
 * its settings and posts to a loopback server whose handler records the request; the test then
 * looks at the vectors and at what was sent. The signature is also computed directly from fixed
 * inputs, without a server. A service that cannot be reached gives a TransportError, while an
 * unreadable answer or an error status gives a ValueError.
 */
#include <gtest/gtest.h>

#include "platform/http/loopback_server.hpp"
#include "platform/inference/bedrock_em_invoker.hpp"
#include "platform/inference/openai_em_invoker.hpp"
#include "platform/inference/transport_error.hpp"

namespace sorvane::platform::inference {
namespace {

TEST(ModelId, SplitsAtTheFirstSlash) {
  const auto id = ModelId::from_string("openai/text-embedding-3-small");
  EXPECT_EQ(id.provider, "openai");
  EXPECT_EQ(id.name, "text-embedding-3-small");
  // Later slashes belong to the name; a missing slash or an empty half is refused.
  EXPECT_EQ(ModelId::from_string("bedrock/a/b").name, "a/b");
  for (const char* bad : {"", "openai", "/x", "openai/"}) EXPECT_THROW(ModelId::from_string(bad), ValueError) << bad;
}

TEST(OpenAIEmInvoker, PutsVectorsBackInInputOrder) {
  testing::LoopbackServer server;
  std::string seen_auth, seen_body;
  server.server.Post("/v1/embeddings", [&](const httplib::Request& request, httplib::Response& response) {
    seen_auth = request.get_header_value("Authorization");
    seen_body = request.body;
    // The vectors come back in reverse, each with its index, so reading them in arrival order
    // would swap the two.
    response.set_content(R"({"data":[{"index":1,"embedding":[2.0]},{"index":0,"embedding":[1.0,0.5]}]})",
                         "application/json");
  });
  server.server.Post("/bad/embeddings", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("not json", "application/json");
  });
  server.start();
  OpenAIEmSettings settings;
  settings.model_name = "m";
  settings.api_key = "sk-secret";
  // The trailing slash must not be doubled, as the route is /v1/embeddings. The next base address
  // has none and must work as well.
  settings.base_url = server.base + "/v1/";
  const auto vectors = OpenAIEmInvoker(settings).embed({"a", "b"});
  ASSERT_EQ(vectors.size(), 2u);
  EXPECT_EQ(vectors[0], (Embedding{1.0, 0.5}));
  EXPECT_EQ(vectors[1], (Embedding{2.0}));
  EXPECT_EQ(seen_auth, "Bearer sk-secret");
  EXPECT_EQ(Json::parse(seen_body), (Json{{"model", "m"}, {"input", {"a", "b"}}}));

  settings.base_url = server.base + "/bad";
  EXPECT_THROW(OpenAIEmInvoker(settings).embed({"a"}), ValueError);
  // No handler is registered for this path, so the server itself answers 404; the message must
  // carry that status but not the key.
  settings.base_url = server.base + "/missing";
  try {
    OpenAIEmInvoker(settings).embed({"a"});
    FAIL();
  } catch (const ValueError& error) {
    EXPECT_EQ(std::string(error.what()).find("sk-secret"), std::string::npos);
    EXPECT_NE(std::string(error.what()).find("404"), std::string::npos);
  }
}

TEST(OpenAIEmInvoker, UnreachableServiceIsAConnectError) {
  int port = 0;
  {
    // Borrows a port the system has just handed out and frees it at the end of the block, so that
    // nothing listens there when the invoker connects.
    testing::LoopbackServer closed;
    closed.start();
    port = std::stoi(closed.base.substr(closed.base.rfind(':') + 1));
  }
  OpenAIEmSettings settings;
  settings.model_name = "m";
  settings.base_url = "http://127.0.0.1:" + std::to_string(port);
  try {
    OpenAIEmInvoker(settings).embed({"a"});
    FAIL();
  } catch (const TransportError& error) {
    EXPECT_EQ(error.kind(), TransportError::Kind::Connect);
  }
}

TEST(BedrockEmInvoker, SignsEachRequest) {
  BedrockEmSettings settings;
  settings.model_name = "amazon.titan-embed-text-v2:0";
  settings.access_key_id = "AKIDEXAMPLE";
  settings.secret_access_key = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
  const std::string header =
      sigv4_authorization(settings, "POST", "h", "/model/x/invoke", "{}", "20150830T123600Z");
  EXPECT_EQ(header.rfind("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/bedrock/aws4_request, "
                         "SignedHeaders=content-type;host;x-amz-date, Signature=",
                         0),
            0u);
  // The last equals sign stands before the signature, an HMAC-SHA256 value of 32 bytes written as
  // 64 hex digits.
  EXPECT_EQ(header.size() - header.rfind('=') - 1, 64u);
  // The signature covers the body.
  EXPECT_NE(header, sigv4_authorization(settings, "POST", "h", "/model/x/invoke", "{ }", "20150830T123600Z"));

  testing::LoopbackServer server;
  std::string seen_path, seen_auth;
  server.server.Post(R"(/model/.*/invoke)", [&](const httplib::Request& request, httplib::Response& response) {
    seen_path = request.path;
    seen_auth = request.get_header_value("Authorization");
    response.set_content(R"({"embedding":[0.25,0.5]})", "application/json");
  });
  server.start();
  settings.endpoint = server.base;
  // The handler answers with one vector per request, so two texts need two requests; seen_path and
  // seen_auth keep the last one's values.
  const auto vectors = BedrockEmInvoker(settings).embed({"a", "b"});
  EXPECT_EQ(vectors, (std::vector<Embedding>{{0.25, 0.5}, {0.25, 0.5}}));
  EXPECT_NE(seen_path.find("amazon.titan-embed-text-v2"), std::string::npos);
  EXPECT_EQ(seen_auth.rfind("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/", 0), 0u);
}

}  // namespace
}  // namespace sorvane::platform::inference
