#pragma once
// Embeddings from Bedrock's runtime API: one POST <endpoint>/model/<model>/invoke per text with
// {"inputText"}, answered with {"embedding"}; requests are signed with AWS Signature V4.

#include <ctime>
#include <string>

#include "platform/inference/em_invoker.hpp"

namespace sorvane::platform::inference {

struct BedrockEmSettings {
  std::string model_name;
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;
  std::string region = "us-east-1";
  std::string endpoint;  // empty: https://bedrock-runtime.<region>.amazonaws.com
  double timeout_seconds = 60;
};

// The Authorization header value of a SigV4-signed request for service "bedrock".
// `amz_date` is the request time as YYYYMMDD'T'HHMMSS'Z'.
std::string sigv4_authorization(const BedrockEmSettings& settings, const std::string& method, const std::string& host,
                                const std::string& canonical_path, const std::string& body,
                                const std::string& amz_date);

class BedrockEmInvoker : public EmInvoker {
 public:
  explicit BedrockEmInvoker(BedrockEmSettings settings);
  std::vector<Embedding> embed_texts(const std::vector<std::string>& texts) const override;

 private:
  BedrockEmSettings settings_;
};

}  // namespace sorvane::platform::inference
