#pragma once
// Language models behind one call: a system and a user prompt, optional image attachments, one
// text answer. `build_lm_invoker` picks the provider from the model id ("google/<name>" for
// Gemini's generateContent, "openai/<name>" for chat completions). Transient failures (429,
// 5xx, connection problems, time-outs) are repeated under the invoker's retry configuration.
// API keys travel only in request headers: no error message or log line holds them.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/retry_config.hpp"
#include "platform/http/http_client.hpp"
#include "base/json.hpp"

namespace sorvane::platform::inference {

// An image handed to the model with the prompt: base64 bytes sent inline, or an address the
// provider fetches itself.
struct Attachment {
  enum class Kind { Base64, Url };
  Kind kind = Kind::Base64;
  std::string data;       // base64 text (without a data-URL prefix) or the address
  std::string mime_type;  // "image/png"; for addresses a guess from the name

  // Bare base64 text or a data URL; the MIME type is the data URL's, else sniffed from the
  // bytes. ValueError for text that is not base64.
  static Attachment from_base64(const std::string& content);
  static Attachment from_url(const std::string& url);
};

struct LMOutput {
  std::string text;
};

struct LMInvokerConfig {
  std::optional<core::RetryConfig> retry_config;  // none: the record's defaults
  Json default_hyperparameters = Json::object();  // sent with every request
};

class BaseLMInvoker {
 public:
  virtual ~BaseLMInvoker() = default;
  // Blocking; safe to call from several threads at once.
  virtual LMOutput invoke(const std::string& system_prompt, const std::string& user_prompt,
                          const std::vector<Attachment>& attachments) const = 0;
  const std::string& model_id() const { return model_id_; }
  const LMInvokerConfig& config() const { return config_; }

 protected:
  BaseLMInvoker(std::string model_id, LMInvokerConfig config);
  // Sends `request` under the retry configuration and returns the JSON answer.
  Json send(http::Request request, const std::string& service) const;

 private:
  std::string model_id_;
  LMInvokerConfig config_;
};

// An invoker of a hosted model service: the model's name there, the API key it receives in a
// request header (never in the address) and the service's base address.
class ServiceLMInvoker : public BaseLMInvoker {
 public:
  ServiceLMInvoker(std::string model_id, std::string model_name, std::string api_key, std::string base_url,
                   LMInvokerConfig config)
      : BaseLMInvoker(std::move(model_id), std::move(config)),
        model_name_(std::move(model_name)),
        api_key_(std::move(api_key)),
        base_url_(std::move(base_url)) {}

  // The request body, for tests and for callers that inspect what is sent.
  virtual Json request_body(const std::string& system_prompt, const std::string& user_prompt,
                            const std::vector<Attachment>& attachments) const = 0;

 protected:
  std::string model_name_;
  std::string api_key_;
  std::string base_url_;
};

// The environment variables that move a provider's base address (loopback servers, proxies).
inline constexpr const char* GOOGLE_BASE_URL_VARIABLE = "SORVANE_GOOGLE_LM_BASE_URL";
inline constexpr const char* OPENAI_BASE_URL_VARIABLE = "SORVANE_OPENAI_LM_BASE_URL";

// ValueError for an unknown provider, a malformed model id or a missing key.
std::shared_ptr<const BaseLMInvoker> build_lm_invoker(const std::string& model_id, const std::string& credentials,
                                                      LMInvokerConfig config = {});

// The text of an answer; ValueError naming the service for an answer without one. Answers
// are untrusted: any JSON value is read without throwing anything else.
std::string read_gemini_text(const Json& answer);
std::string read_chat_completion_text(const Json& answer);

}  // namespace sorvane::platform::inference
