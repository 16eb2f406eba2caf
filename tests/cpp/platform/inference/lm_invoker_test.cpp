/*
 * Checks the path from a prompt to a language model's text: templates are filled, attachments get
 * a type, an invoker turns them into a provider's JSON request, and the answer is reduced to plain
 * text. The HTTP exchanges run against a loopback server whose handlers record the request.
 * Failures below HTTP use a raw socket server that replays scripted bytes or closes without any.
 * Retry tests count calls or connections, and some tests search bodies and messages for the key to
 * prove it absent.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/loopback_server.hpp"
#include "platform/inference/google_lm_invoker.hpp"
#include "platform/inference/lm_invoker.hpp"
#include "platform/inference/lm_request_processor.hpp"
#include "platform/inference/openai_lm_invoker.hpp"
#include "platform/inference/prompt_builder.hpp"
#include "platform/inference/transport_error.hpp"
#include "base/base64.hpp"

namespace sorvane::platform::inference {
namespace {

// Distinctive enough that finding it in a body or an error message can only mean that the key was
// passed on.
constexpr const char* KEY = "key-do-not-leak-42";
// The eight bytes every PNG starts with, then a little more.
const std::string PNG_B64 = base::base64_encode(std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));

// retries counts the repeats after the first attempt, so fast_retries(2) allows three calls. With
// no delay and no jitter the repeats follow at once. retry_config is given a value first because
// the lines after it write into that value.
LMInvokerConfig fast_retries(int retries) {
  LMInvokerConfig config;
  config.retry_config = core::RetryConfig{};
  config.retry_config->max_retries = retries;
  config.retry_config->base_delay = 0;
  config.retry_config->max_delay = 0;
  config.retry_config->jitter = false;
  return config;
}

// A loopback server that reads one request per connection and answers it with the next raw
// reply of a script (the last one repeats); an empty reply closes the connection unanswered.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<std::string> replies) : replies_(std::move(replies)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero-initialised, so the port is 0 and the system picks a free one; getsockname reads it
    // back for base.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0)
      throw std::runtime_error("no loopback socket");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    base = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    thread_ = std::thread([this] { serve(); });
  }
  // Ending the listener makes the blocked accept fail, which is how serve returns. shutdown comes
  // first because on Linux a close alone does not wake a thread waiting in accept. The join keeps
  // the members alive until the thread is done with them.
  ~ScriptedServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string base;
  std::atomic<int> connections{0};

 private:
  void serve() {
    for (;;) {
      const int peer = ::accept(listener_, nullptr, nullptr);
      if (peer < 0) return;
      // connections++ gives the count before this connection, so the first one takes reply 0. It
      // is counted before the reply goes out, so a test that has its answer finds the connection
      // included.
      const size_t index = static_cast<size_t>(connections++);
      // The whole request is read first: closing a socket with unread data can reset the
      // connection and cost the client its reply.
      read_request(peer);
      // The script needs at least one reply, as the index stops at size() - 1: with two replies,
      // connections 0, 1 and 2 get replies 0, 1 and 1.
      const std::string& reply = replies_[std::min(index, replies_.size() - 1)];
      if (!reply.empty()) (void)!::write(peer, reply.data(), reply.size());
      ::close(peer);
    }
  }
  // Reads until the blank line shows where the header ends, then until the announced body is
  // complete; a closed or failing peer ends it early. With the blank line at offset 120 and a
  // Content-Length of 50, wanted becomes 120 + 4 + 50 = 174.
  static void read_request(int peer) {
    std::string data;
    char buffer[4096];
    size_t wanted = std::string::npos;
    while (wanted == std::string::npos || data.size() < wanted) {
      const ssize_t got = ::read(peer, buffer, sizeof buffer);
      if (got <= 0) return;
      data.append(buffer, static_cast<size_t>(got));
      const size_t end = data.find("\r\n\r\n");
      if (wanted == std::string::npos && end != std::string::npos) {
        const size_t field = data.find("Content-Length: ");
        // 16 is the length of the searched field name with its colon and space, and stoul stops at
        // the line end. Without the field the body counts as empty.
        const size_t body = field == std::string::npos ? 0 : std::stoul(data.substr(field + 16));
        wanted = end + 4 + body;
      }
    }
  }
  std::vector<std::string> replies_;
  int listener_ = -1;
  std::thread thread_;
};

TEST(PromptBuilder, FillsOnePassAndKeepsEverythingElse) {
  // The value itself holds braces and a placeholder, so a second pass over the result would show.
  // Unknown names, names with a space and unclosed braces stay as written, and {{text}} loses only
  // its inner pair.
  const std::map<std::string, std::string, std::less<>> values = {{"text", "a {b} {text} }{"}, {"n", "3"}};
  struct Case {
    const char* template_text;
    const char* expected;
  } cases[] = {
      {"<T>\n{text}\n</T>", "<T>\na {b} {text} }{\n</T>"},
      {"{n}{n}", "33"},
      {"{unknown} {{text}} {} { n} {n", "{unknown} {a {b} {text} }{} {} { n} {n"},
      {"no placeholders", "no placeholders"},
      {"{", "{"},
      {"{1x} {_ok}", "{1x} {_ok}"},
  };
  for (const auto& c : cases) EXPECT_EQ(fill_template(c.template_text, values), c.expected) << c.template_text;
  const PromptBuilder builder("sys {n}", "user {text}");
  EXPECT_EQ(builder.format(values).system, "sys 3");
}

TEST(BuildLMInvoker, RefusesUnknownProvidersAndMissingKeys) {
  EXPECT_THROW(build_lm_invoker("bad/x", KEY), ValueError);
  EXPECT_THROW(build_lm_invoker("openai", KEY), ValueError);
  EXPECT_THROW(build_lm_invoker("google/gemini", ""), ValueError);
  try {
    build_lm_invoker("openai/gpt", "");
    FAIL();
  } catch (const ValueError& error) {
    EXPECT_NE(std::string(error.what()).find("No API key"), std::string::npos);
  }
  EXPECT_NE(dynamic_cast<const GoogleLMInvoker*>(build_lm_invoker("google/gemini-x", KEY).get()), nullptr);
  EXPECT_NE(dynamic_cast<const OpenAILMInvoker*>(build_lm_invoker("openai/gpt-x", KEY).get()), nullptr);
}

TEST(Attachment, ReadsBase64DataUrlsAndAddresses) {
  const auto inline_png = Attachment::from_base64(PNG_B64);
  EXPECT_EQ(inline_png.kind, Attachment::Kind::Base64);
  EXPECT_EQ(inline_png.mime_type, "image/png");
  EXPECT_EQ(inline_png.data, PNG_B64);
  // The type a data URL declares wins over the bytes, which here are those of a PNG.
  const auto data_url = Attachment::from_base64("data:image/webp;base64," + PNG_B64);
  EXPECT_EQ(data_url.mime_type, "image/webp");
  EXPECT_EQ(data_url.data, PNG_B64);
  // For an address the type follows from the file extension, with the query left out.
  const auto address = Attachment::from_url("https://x.test/a/picture.png?size=2");
  EXPECT_EQ(address.kind, Attachment::Kind::Url);
  EXPECT_EQ(address.mime_type, "image/png");
  EXPECT_THROW(Attachment::from_base64("data:image/png;base64"), ValueError);
  struct Signature {
    std::string bytes;
    const char* type;
  } signatures[] = {
      {std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10), "image/jpeg"},
      {"GIF89a\x01\0\x01\0", "image/gif"},
      {std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "image/webp"},
      {std::string("II*\0\x08\0\0\0", 8), "image/tiff"},
      {"plain words, not a picture", "text/plain"},
  };
  for (const auto& s : signatures)
    EXPECT_EQ(Attachment::from_base64(base::base64_encode(s.bytes)).mime_type, s.type) << s.type;
}

TEST(GoogleLMInvoker, SendsGenerateContentWithTheKeyInAHeader) {
  testing::LoopbackServer server;
  std::string key_header, path, body;
  server.server.Post(R"(/v1beta/models/(.*))", [&](const httplib::Request& request, httplib::Response& response) {
    key_header = request.get_header_value("x-goog-api-key");
    path = request.path;
    body = request.body;
    // The part marked as a thought must be left out and the two others joined without a separator.
    response.set_content(
        R"({"candidates":[{"content":{"parts":[{"text":"thinking","thought":true},{"text":"Hello "},{"text":"world"}]}}]})",
        "application/json");
  });
  server.start();
  LMInvokerConfig config;
  config.default_hyperparameters = {{"temperature", 0.5}};
  GoogleLMInvoker invoker("google/gemini-x", "gemini-x", KEY, server.base + "/v1beta", config);
  const auto output = invoker.invoke("be brief", "caption this",
                                     {Attachment::from_base64(PNG_B64), Attachment::from_url("https://x.test/p.jpg")});
  EXPECT_EQ(output.text, "Hello world");
  EXPECT_EQ(key_header, KEY);
  EXPECT_EQ(path, "/v1beta/models/gemini-x:generateContent");
  EXPECT_EQ(body.find(KEY), std::string::npos);
  const Json sent = Json::parse(body);
  EXPECT_EQ(sent["systemInstruction"]["parts"][0]["text"], "be brief");
  EXPECT_EQ(sent["contents"][0]["parts"][0]["text"], "caption this");
  EXPECT_EQ(sent["contents"][0]["parts"][1]["inline_data"]["mime_type"], "image/png");
  EXPECT_EQ(sent["contents"][0]["parts"][1]["inline_data"]["data"], PNG_B64);
  EXPECT_EQ(sent["contents"][0]["parts"][2]["file_data"]["file_uri"], "https://x.test/p.jpg");
  EXPECT_EQ(sent["generationConfig"]["temperature"], 0.5);
}

TEST(OpenAILMInvoker, RetriesTransientStatusesAndNeverLeaksTheKey) {
  testing::LoopbackServer server;
  std::atomic<int> calls{0};
  std::atomic<int> status{503};
  std::string auth;
  server.server.Post("/v1/chat/completions", [&](const httplib::Request& request, httplib::Response& response) {
    auth = request.get_header_value("Authorization");
    // The first two calls fail and the third succeeds, unless the status is 400, which is answered
    // every time. The failing body repeats the key, so an error message that quoted the answer
    // would be caught.
    if (++calls <= 2 || status == 400) {
      response.status = status;
      response.set_content(std::string(R"({"error":"echo )") + KEY + "\"}", "application/json");
      return;
    }
    response.set_content(R"({"choices":[{"message":{"role":"assistant","content":"fine"}}]})", "application/json");
  });
  server.start();
  OpenAILMInvoker invoker("openai/gpt", "gpt", KEY, server.base + "/v1", fast_retries(2));
  EXPECT_EQ(invoker.invoke("s", "u", {}).text, "fine");
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(auth, std::string("Bearer ") + KEY);

  // A refusal is not repeated; its message names the status, never the key or the answer.
  calls = 0;
  status = 400;
  try {
    invoker.invoke("s", "u", {});
    FAIL();
  } catch (const StatusError& error) {
    EXPECT_EQ(error.status(), 400);
    EXPECT_EQ(std::string(error.what()).find(KEY), std::string::npos);
  }
  EXPECT_EQ(calls, 1);

  // Retries run out: the last error leaves.
  calls = -100;
  status = 500;
  OpenAILMInvoker once("openai/gpt", "gpt", KEY, server.base + "/v1", fast_retries(1));
  EXPECT_THROW(once.invoke("s", "u", {}), StatusError);
  // Starting at -100 keeps ++calls at or below 2, so the server goes on failing; one attempt and
  // one retry leave -98.
  EXPECT_EQ(calls, -98);
}

TEST(OpenAILMInvoker, RepeatsNetworkFailuresAndReportsTheLastAsTransportError) {
  const std::string answer = R"({"choices":[{"message":{"content":"fine"}}]})";
  const std::string good = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(answer.size()) + "\r\nConnection: close\r\n\r\n" + answer;
  const struct {
    const char* name;
    // An empty reply closes the connection with no byte sent and counts as Connect; 500 bytes
    // announced but only a few sent count as Protocol.
    std::string first_reply;
    TransportError::Kind kind;
  } cases[] = {
      {"connection closed unanswered", "", TransportError::Kind::Connect},
      {"answer broken off", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 500\r\n\r\n{\"choi",
       TransportError::Kind::Protocol},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      ScriptedServer server({c.first_reply, good});
      // Two retries are allowed but one is enough: the second connection gets the good answer, so
      // the count stops at 2.
      OpenAILMInvoker invoker("openai/gpt", "gpt", KEY, server.base, fast_retries(2));
      EXPECT_EQ(invoker.invoke("s", "u", {}).text, "fine");
      EXPECT_EQ(server.connections, 2);
    }
    // Every attempt fails the same way: the network failure itself leaves, never a ValueError.
    ScriptedServer server({c.first_reply});
    OpenAILMInvoker invoker("openai/gpt", "gpt", KEY, server.base, fast_retries(1));
    try {
      invoker.invoke("s", "u", {});
      // ADD_FAILURE does not return, unlike FAIL, so the count below is still checked and the next
      // case still runs.
      ADD_FAILURE() << "no error";
    } catch (const TransportError& error) {
      EXPECT_EQ(error.kind(), c.kind);
      EXPECT_EQ(std::string(error.what()).find(KEY), std::string::npos);
    }
    EXPECT_EQ(server.connections, 2);
  }
}

TEST(OpenAILMInvoker, BodyHoldsMessagesImagesAndHyperparameters) {
  LMInvokerConfig config;
  // The model given to the constructor must win over a hyperparameter of that name.
  config.default_hyperparameters = {{"temperature", 0}, {"model", "ignored"}};
  OpenAILMInvoker invoker("openai/gpt", "gpt", KEY, "http://unused", config);
  const Json plain = invoker.request_body("", "hi", {});
  EXPECT_EQ(plain, (Json{{"model", "gpt"}, {"messages", Json::array({Json{{"role", "user"}, {"content", "hi"}}})}, {"temperature", 0}}));
  const Json with_image = invoker.request_body("sys", "hi", {Attachment::from_base64(PNG_B64)});
  // The empty system text above gave no system message, so the user message came first; here it
  // moves to index 1, and its content becomes a list with the image at index 1.
  EXPECT_EQ(with_image["messages"][0]["content"], "sys");
  EXPECT_EQ(with_image["messages"][1]["content"][1]["image_url"]["url"], "data:image/png;base64," + PNG_B64);
}

TEST(LMAnswers, OddAnswersGiveEmptyTextOrAClearError) {
  // A null content, parts without text and a candidate without content are no error and just add
  // no text. A missing, empty or mistyped list of choices is refused, and so is a missing or empty
  // list of candidates.
  EXPECT_EQ(read_chat_completion_text(Json::parse(R"({"choices":[{"message":{"content":null}}]})")), "");
  EXPECT_EQ(read_chat_completion_text(Json::parse(R"({"choices":[{"message":{"content":[{"text":"a"},{"x":1},{"text":"b"}]}}]})")), "ab");
  EXPECT_EQ(read_gemini_text(Json::parse(R"({"candidates":[{"finishReason":"SAFETY"}]})")), "");
  for (const char* bad : {R"({})", R"({"choices":[]})", R"([1])", R"({"choices":"x"})"})
    EXPECT_THROW(read_chat_completion_text(Json::parse(bad)), ValueError) << bad;
  for (const char* bad : {R"({})", R"({"candidates":[]})", R"("text")"})
    EXPECT_THROW(read_gemini_text(Json::parse(bad)), ValueError) << bad;
}

TEST(LMRequestProcessor, FillsTheUserTemplateWithTheText) {
  testing::LoopbackServer server;
  std::string body;
  server.server.Post("/chat/completions", [&](const httplib::Request& request, httplib::Response& response) {
    body = request.body;
    response.set_content(R"({"choices":[{"message":{"content":"ok"}}]})", "application/json");
  });
  server.start();
  auto invoker = std::make_shared<OpenAILMInvoker>("openai/gpt", "gpt", KEY, server.base, LMInvokerConfig{});
  LMRequestProcessor processor(std::make_shared<PromptBuilder>("system", "<T>{text}</T>"), invoker);
  // The value looks like the placeholder it replaces and must arrive unexpanded in the request.
  EXPECT_EQ(processor.process({{"text", "{text}"}}).text, "ok");
  EXPECT_EQ(Json::parse(body)["messages"][1]["content"], "<T>{text}</T>");
}

}  // namespace
}  // namespace sorvane::platform::inference
