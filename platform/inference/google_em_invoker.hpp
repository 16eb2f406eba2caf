#pragma once
// Embeddings from a Gemini-style API: POST <base_url>/models/<model>:batchEmbedContents with
// one request per text; the answer's "embeddings" items carry "values", in input order.

#include <string>

#include "platform/inference/em_invoker.hpp"

namespace sorvane::platform::inference {

struct GoogleEmSettings {
  std::string model_name;
  std::string base_url = "https://generativelanguage.googleapis.com/v1beta";
  std::string api_key;  // sent as the "x-goog-api-key" header
  double timeout_seconds = 60;
};

class GoogleEmInvoker : public EmInvoker {
 public:
  explicit GoogleEmInvoker(GoogleEmSettings settings);
  std::vector<Embedding> embed_texts(const std::vector<std::string>& texts) const override;

 private:
  GoogleEmSettings settings_;
};

}  // namespace sorvane::platform::inference
