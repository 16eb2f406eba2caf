/*
 * Embeds all texts with one request, in either the OpenAI or the Azure form, and puts the vectors
 * back into input order by the index each item reports. The parsing of model ids, shared by other
 * invokers, is also defined here.
 */
#include "platform/inference/openai_em_invoker.hpp"

#include "platform/http/http_client.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/python_json.hpp"

namespace sorvane::platform::inference {

// Splits at the first slash only: "openai/org/m" gives provider "openai" and name "org/m". "/m"
// and "openai/" are refused because one side is empty.
ModelId ModelId::from_string(const std::string& text) {
  const auto slash = text.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == text.size())
    throw ValueError("Invalid model id '" + text + "': expected '<provider>/<model name>'");
  return ModelId{text.substr(0, slash), text.substr(slash + 1)};
}

OpenAIEmInvoker::OpenAIEmInvoker(OpenAIEmSettings settings) : settings_(std::move(settings)) {
  if (settings_.model_name.empty()) throw ValueError("model_name is required");
  while (!settings_.base_url.empty() && settings_.base_url.back() == '/') settings_.base_url.pop_back();
}

std::vector<Embedding> OpenAIEmInvoker::embed_texts(const std::vector<std::string>& texts) const {
  if (texts.empty()) return {};
  http::Request request;
  request.method = "POST";
  // Azure takes the model as a deployment in the path and the key in its own header; the other
  // form uses a Bearer token. The body is the same for both.
  if (settings_.azure) {
    request.url = settings_.base_url + "/openai/deployments/" + settings_.model_name +
                  "/embeddings?api-version=" + settings_.api_version;
    if (!settings_.api_key.empty()) request.headers.push_back({"api-key", settings_.api_key});
  } else {
    request.url = settings_.base_url + "/embeddings";
    if (!settings_.api_key.empty()) request.headers.push_back({"Authorization", "Bearer " + settings_.api_key});
  }
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = base::python_json_dumps_compact(Json{{"model", settings_.model_name}, {"input", texts}}, false);
  request.timeout_seconds = settings_.timeout_seconds;
  request.max_body_bytes = settings_.max_body_bytes;
  return read_openai_embeddings(send_model_request(request, "Embedding service"), texts.size());
}

// `count` is the number of texts sent; the result has exactly that many vectors or the call
// throws.
std::vector<Embedding> read_openai_embeddings(const Json& answer, size_t count) {
  const auto malformed = [] { return ValueError("Embedding service answered with malformed JSON"); };
  if (!answer.is_object() || !answer.contains("data") || !answer["data"].is_array()) throw malformed();
  std::vector<Embedding> vectors(count);
  std::vector<bool> seen(count, false);
  size_t position = 0;
  for (const auto& item : answer["data"]) {
    if (!item.is_object()) throw malformed();
    // An item without an unsigned index takes its place in the list. Items with index 1 and 0 fill
    // slots 1 and 0, so the input order is restored.
    const size_t index =
        item.contains("index") && item["index"].is_number_unsigned() ? item["index"].get<size_t>() : position;
    ++position;
    // The range check comes first, as it guards the lookup in seen. Surplus items and duplicates
    // both end here: an item with index 1 followed by one without an index claims slot 1 twice.
    if (index >= count || seen[index] || !item.contains("embedding") || !item["embedding"].is_array())
      throw malformed();
    for (const auto& value : item["embedding"]) {
      if (!value.is_number()) throw malformed();
      vectors[index].push_back(value.get<double>());
    }
    seen[index] = true;
  }
  // Seen flags are used because an empty vector alone could not tell a missing item from an empty
  // embedding.
  for (bool got : seen)
    if (!got) throw ValueError("Embedding service answered with fewer vectors than texts");
  return vectors;
}

}  // namespace sorvane::platform::inference
