#pragma once
// A small client of the Azure AI Document Intelligence REST interface: one analysis of a whole
// document with a prebuilt or custom model, the long-running operation polled until it ends,
// and the analysis result handed back as the service's JSON (camel-case field names).
//
// Every request carries the resource key in the "Ocp-Apim-Subscription-Key" header; the key
// never enters an address, a log line or an error message.

#include <memory>
#include <string>
#include <vector>

#include "platform/http/http_client.hpp"
#include "platform/http/polling.hpp"
#include "platform/http/response_json.hpp"
#include "base/json.hpp"

namespace sorvane::platform::azure_document_intelligence {

// The REST interface version spoken.
inline constexpr const char* API_VERSION = "2024-11-30";

// How the wait for a job proceeds (pauses between polls, longest wait).
using PollSettings = http::PollSettings;

// Raised for a refused request or a failed analysis, with the service's code and message
// (Python: sorvane.platform.azure_document_intelligence.HttpResponseError).
http::ServiceError response_error(std::string message, long status_code, std::string error_code);

// A started analysis: `result` waits for its end.
class AnalyzePoller {
 public:
  AnalyzePoller(std::shared_ptr<const http::HttpClient> http, std::string operation_location, std::string key,
                PollSettings settings);
  // Polls the operation until it succeeds (the "analyzeResult" object) or fails (the error).
  Json result();

 private:
  std::shared_ptr<const http::HttpClient> http_;
  std::string operation_location_;
  std::string key_;
  PollSettings settings_;
};

class DocumentIntelligenceClient {
 public:
  // `endpoint` is the resource's address ("https://<name>.cognitiveservices.azure.com/").
  DocumentIntelligenceClient(std::string endpoint, std::string key,
                             std::shared_ptr<const http::HttpClient> http = http::default_client(),
                             PollSettings settings = {});

  // Starts the analysis of `document` (the file's bytes, sent whole as base64) with the model
  // and the add-on features; returns without waiting for the analysis to end. A refused
  // request raises the service error; a failed exchange the HTTP client's RequestError.
  AnalyzePoller begin_analyze_document(const std::string& model_id, const std::string& document,
                                       const std::vector<std::string>& features) const;

 private:
  std::string endpoint_;
  std::string key_;
  std::shared_ptr<const http::HttpClient> http_;
  PollSettings settings_;
};

}  // namespace sorvane::platform::azure_document_intelligence
