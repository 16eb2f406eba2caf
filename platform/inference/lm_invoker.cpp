/*
 * Holds what the language model invokers share: turning images into attachments, sending with
 * retries, and choosing the invoker for a model id. A provider's invoke builds a request and hands
 * it to send, which copies the retry settings into limits and a policy and repeats
 * send_model_request while transient accepts the error. Configuration is checked in the
 * constructor, so a bad value fails before any request is made.
 */
#include "platform/inference/lm_invoker.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "platform/inference/em_invoker.hpp"
#include "platform/inference/google_lm_invoker.hpp"
#include "platform/inference/openai_lm_invoker.hpp"
#include "platform/inference/transport_error.hpp"
#include "platform/logging/logger_manager.hpp"
#include "platform/magic/magic.hpp"
#include "platform/mimetypes/mime_types.hpp"
#include "platform/retry/retrying.hpp"
#include "base/errors.hpp"
#include "base/base64.hpp"
#include "base/json_values.hpp"
#include "base/python_text.hpp"

namespace sorvane::platform::inference {

namespace {

// Rethrowing is the way to learn the type behind an exception_ptr. Transport failures, status 429
// and statuses from 500 up are worth repeating: 503 is, 404 is not. Other errors, such as a
// malformed answer, end the attempts at once.
bool transient(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const TransportError&) {
    return true;
  } catch (const StatusError& status) {
    return status.status() == 429 || status.status() >= 500;
  } catch (...) {
    return false;
  }
}

// The common picture formats by their first bytes; libmagic (which loads its database once per
// thread) only for the rest.
std::string picture_type(const std::string& bytes) {
  // Twelve bytes cover the longest test, WebP; shorter input gives a shorter view, and starts_with
  // is then simply false.
  const std::string_view head(bytes.data(), std::min<size_t>(bytes.size(), 12));
  if (head.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (head.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (head.starts_with("GIF87a") || head.starts_with("GIF89a")) return "image/gif";
  // RIFF also wraps other formats such as WAV, so the name at bytes 8 to 11 has to match too.
  if (head.size() >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "WEBP") return "image/webp";
  if (head.starts_with("BM")) return "image/bmp";
  // The length is given because these signatures contain a zero byte, at which a plain literal
  // would be cut off.
  if (head.starts_with(std::string_view("II*\0", 4)) || head.starts_with(std::string_view("MM\0*", 4))) return "image/tiff";
  return magic::mime_type_of_buffer(bytes);
}

// A variable that is set but empty counts as unset. Trailing slashes are dropped, "host/v1//"
// becoming "host/v1", since callers append paths that start with one.
std::string base_url_from(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  std::string base = value && *value ? value : fallback;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace

Attachment Attachment::from_base64(const std::string& content) {
  Attachment out;
  out.kind = Kind::Base64;
  std::string_view text = content;
  // For "data:image/png;base64,AAAA" the comma is at 21, so the header is the 16 characters
  // "image/png;base64" and the type is what precedes its semicolon. Without a semicolon the whole
  // header is the type; an empty one leaves the type to be sniffed below.
  if (text.starts_with("data:")) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) throw ValueError("Malformed data URL in image attachment");
    std::string_view header = text.substr(5, comma - 5);
    const auto semicolon = header.find(';');
    out.mime_type = std::string(header.substr(0, semicolon));
    text.remove_prefix(comma + 1);
  }
  // Decoding comes before the type check because sniffing needs the real bytes.
  const std::string bytes = base::base64_decode(text);
  if (out.mime_type.empty()) out.mime_type = picture_type(bytes);
  if (out.mime_type.empty()) out.mime_type = "application/octet-stream";
  // Re-encoded so that line breaks or blanks pasted into the content never reach the wire.
  out.data = base::base64_encode(bytes);
  return out;
}

// Nothing is fetched. "cat.png?size=2" is looked up as "cat.png", while data keeps the full
// address; a name of unknown type counts as JPEG.
Attachment Attachment::from_url(const std::string& url) {
  Attachment out;
  out.kind = Kind::Url;
  out.data = url;
  // The name decides, without the query or fragment that often follow it.
  const std::string name = url.substr(0, url.find_first_of("?#"));
  out.mime_type = mimetypes::MimeTypes::system().guess_type(name).type.value_or("image/jpeg");
  return out;
}

BaseLMInvoker::BaseLMInvoker(std::string model_id, LMInvokerConfig config)
    : model_id_(std::move(model_id)), config_(std::move(config)) {
  if (!config_.default_hyperparameters.is_object())
    throw ValueError("default_hyperparameters must be an object of named values");
  // Sent with every request: a value that cannot be written is refused now, by its name.
  require_json_form(config_.default_hyperparameters, "default_hyperparameters");
  // Only a given retry configuration is validated; without one, send falls back to a
  // default-constructed record.
  if (config_.retry_config) config_.retry_config->validate();
}

Json BaseLMInvoker::send(http::Request request, const std::string& service) const {
  const core::RetryConfig retry = config_.retry_config.value_or(core::RetryConfig{});
  // Without a configured timeout, 120 seconds applies and no total limit is set here. A configured
  // timeout serves as both.
  request.timeout_seconds = retry.timeout.value_or(120.0);
  if (retry.timeout) request.total_timeout_seconds = *retry.timeout;
  request.max_body_bytes = size_t{64} << 20;
  retry::RetryPolicy policy;
  // The first try counts as an attempt: max_retries of 2 allows 3 requests.
  policy.max_attempts = retry.max_retries + 1;
  // The lambda holds its own copy of the settings because the policy is moved into Retrying.
  policy.wait = [retry](int attempt) {
    // The jitter scales with the base delay, so a zero delay means no wait at all.
    return retry.jitter ? retry::exponential_jitter_wait(attempt, retry.base_delay, retry.max_delay, retry.base_delay)
                        : retry::exponential_wait(attempt, retry.base_delay, retry.max_delay);
  };
  policy.retry = transient;
  const std::string model = model_id_;
  policy.before_sleep = [model](const retry::RetryState& state) {
    logging::LoggerManager().get_logger("LMInvoker").warning(
        "Request to model '%s' failed (attempt %d): %s. Retrying in %s seconds.", model, state.attempt_number,
        retry::error_text(state.error), base::real_literal(state.sleep));
  };
  // The request is only borrowed, so every attempt sends the same one. Once the attempts stop, the
  // caller gets the answer or an exception.
  return retry::Retrying(std::move(policy))([&] { return send_model_request(request, service); });
}

// The id is checked before the key. The invoker receives both the full id, which send uses in its
// log lines, and the bare name, which goes to the service. The error messages name the model but
// leave out the credentials.
std::shared_ptr<const BaseLMInvoker> build_lm_invoker(const std::string& model_id, const std::string& credentials,
                                                      LMInvokerConfig config) {
  const ModelId id = ModelId::from_string(model_id);
  if (id.provider != "google" && id.provider != "openai")
    throw ValueError("Unsupported language model provider '" + id.provider + "' in model id '" + model_id +
                     "'; supported: google, openai");
  if (credentials.empty())
    throw ValueError("No API key given for model '" + model_id + "'");
  if (id.provider == "google")
    return std::make_shared<GoogleLMInvoker>(model_id, id.name, credentials,
                                             base_url_from(GOOGLE_BASE_URL_VARIABLE, GoogleLMInvoker::DEFAULT_BASE_URL),
                                             std::move(config));
  // Only "openai" can reach this point, so a new provider needs its own branch as well as a place
  // in the check above.
  return std::make_shared<OpenAILMInvoker>(model_id, id.name, credentials,
                                           base_url_from(OPENAI_BASE_URL_VARIABLE, OpenAILMInvoker::DEFAULT_BASE_URL),
                                           std::move(config));
}

}  // namespace sorvane::platform::inference
