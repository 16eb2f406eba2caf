#pragma once
// A small client of the Adobe PDF Services REST interface: a service-principal token from the
// client id and secret, an asset upload, the PDF extract job, polling of the job until it is
// done, and the download of its result.
//
// The base address is the service's public one unless the environment variable
// SORVANE_ADOBE_PDF_SERVICES_BASE_URL names another. The client secret and the access token
// never enter an address, a log line or an error message.

#include <memory>
#include <string>
#include <vector>

#include "platform/http/http_client.hpp"
#include "platform/http/polling.hpp"
#include "platform/http/response_json.hpp"
#include "base/json.hpp"

namespace sorvane::platform::adobe_pdf_services {

inline constexpr const char* DEFAULT_BASE_URL = "https://pdf-services.adobe.io";
inline constexpr const char* BASE_URL_VARIABLE = "SORVANE_ADOBE_PDF_SERVICES_BASE_URL";

struct ServicePrincipalCredentials {
  std::string client_id;
  std::string client_secret;
};

// A file stored by the service: the input that was uploaded or a job's result.
struct CloudAsset {
  std::string asset_id;
  std::string download_uri;  // empty for an uploaded input
};

// What the extract job is asked to produce.
struct ExtractPDFParams {
  std::vector<std::string> elements_to_extract;             // "text", "tables"
  std::vector<std::string> elements_to_extract_renditions;  // "tables", "figures"
  std::string table_structure_type = "csv";
  bool styling_info = false;
  bool add_char_info = false;
};

// How the wait for a job proceeds (pauses between polls, longest wait).
using PollSettings = http::PollSettings;

// A refusal or failure reported by the service (Python:
// sorvane.platform.adobe_pdf_services.ServiceApiError).
http::ServiceError service_api_error(std::string message, long status_code, std::string error_code);

class PDFServices {
 public:
  explicit PDFServices(ServicePrincipalCredentials credentials,
                       std::shared_ptr<const http::HttpClient> http = http::default_client(), PollSettings settings = {});

  // Stores the bytes with the service; returns the uploaded asset.
  CloudAsset upload(const std::string& input_stream, const std::string& mime_type);
  // Starts an extract job on an uploaded asset; returns the job's location.
  std::string submit_extract(const CloudAsset& input_asset, const ExtractPDFParams& params);
  // Waits until the job at `location` is done and returns its result; a failed job raises the
  // service's error.
  CloudAsset get_job_result(const std::string& location);
  // The content of a result asset.
  std::string get_content(const CloudAsset& asset);

  const std::string& base_url() const { return base_url_; }

 private:
  const std::string& token();
  http::Request api_request(const std::string& method, const std::string& url);
  [[noreturn]] void raise_service_error(const http::Response& response) const;
  std::string scrubbed(std::string text) const;

  ServicePrincipalCredentials credentials_;
  std::shared_ptr<const http::HttpClient> http_;
  PollSettings settings_;
  std::string base_url_;
  std::string token_;
};

}  // namespace sorvane::platform::adobe_pdf_services
