/*
 * Embeds all texts with a single batch POST, so the call succeeds or fails as a whole. Vectors are
 * matched to texts purely by position, which is why the answer must hold exactly as many items as
 * there were texts.
 */
#include "platform/inference/google_em_invoker.hpp"
#include "base/python_json.hpp"

namespace sorvane::platform::inference {

// Trailing slashes go because embed_texts adds its own before the model path.
GoogleEmInvoker::GoogleEmInvoker(GoogleEmSettings settings) : settings_(std::move(settings)) {
  if (settings_.model_name.empty()) throw ValueError("model_name is required");
  while (!settings_.base_url.empty() && settings_.base_url.back() == '/') settings_.base_url.pop_back();
}

std::vector<Embedding> GoogleEmInvoker::embed_texts(const std::vector<std::string>& texts) const {
  // No texts means no request at all.
  if (texts.empty()) return {};
  const std::string model = "models/" + settings_.model_name;
  Json requests = Json::array();
  // Each entry names the model again, with the same "models/" prefix that the address uses.
  for (const auto& text : texts)
    requests.push_back({{"model", model}, {"content", {{"parts", Json::array({{{"text", text}}})}}}});
  http::Request request;
  request.method = "POST";
  request.url = settings_.base_url + "/" + model + ":batchEmbedContents";
  request.headers.push_back({"Content-Type", "application/json"});
  if (!settings_.api_key.empty()) request.headers.push_back({"x-goog-api-key", settings_.api_key});
  request.body = base::python_json_dumps_compact(Json{{"requests", requests}}, false);
  request.timeout_seconds = settings_.timeout_seconds;
  // 256 * 1,048,576 = 268,435,456 bytes, since one answer carries the vectors of the whole batch.
  request.max_body_bytes = 256u << 20;
  const Json answer = send_model_request(request, "Embedding service");
  // Three texts answered with two items throw here, before any vector is read.
  if (!answer.contains("embeddings") || !answer["embeddings"].is_array() || answer["embeddings"].size() != texts.size())
    throw ValueError("Embedding service answered with malformed JSON");
  std::vector<Embedding> vectors;
  for (const auto& item : answer["embeddings"]) {
    if (!item.is_object() || !item.contains("values") || !item["values"].is_array())
      throw ValueError("Embedding service answered with malformed JSON");
    Embedding vector;
    // A single value that is not a number rejects the whole batch.
    for (const auto& value : item["values"]) {
      if (!value.is_number()) throw ValueError("Embedding service answered with malformed JSON");
      vector.push_back(value.get<double>());
    }
    vectors.push_back(std::move(vector));
  }
  return vectors;
}

}  // namespace sorvane::platform::inference
