#pragma once
// An embedding model spoken to over an OpenAI-style HTTP API: POST <base_url>/embeddings with
// {"model", "input"}; the answer's "data" items carry "index" and "embedding". The same wire
// form serves the OpenAI and Voyage providers; Azure puts the deployment in the path and the
// key in an "api-key" header.

#include <cstddef>
#include <string>

#include "platform/inference/em_invoker.hpp"
#include "base/json.hpp"

namespace sorvane::platform::inference {

struct OpenAIEmSettings {
  std::string model_name;
  std::string base_url = "https://api.openai.com/v1";
  std::string api_key;
  double timeout_seconds = 60;
  std::size_t max_body_bytes = 256u << 20;
  // Azure form: <base_url>/openai/deployments/<model_name>/embeddings?api-version=<v>.
  bool azure = false;
  std::string api_version = "2024-02-01";
};

// The vectors of an /embeddings answer for `count` texts, in input order; ValueError for an
// answer of another shape or with a vector missing.
std::vector<Embedding> read_openai_embeddings(const Json& answer, size_t count);

class OpenAIEmInvoker : public EmInvoker {
 public:
  explicit OpenAIEmInvoker(OpenAIEmSettings settings);
  std::vector<Embedding> embed_texts(const std::vector<std::string>& texts) const override;
  const OpenAIEmSettings& settings() const { return settings_; }

 private:
  OpenAIEmSettings settings_;
};

}  // namespace sorvane::platform::inference
