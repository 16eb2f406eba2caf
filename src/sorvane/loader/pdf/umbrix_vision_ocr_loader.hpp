#pragma once
// Sends a PDF file to the Umbrix Vision OCR service and returns its answer once the answer
// reports success.
//
// The service's base address is its public one unless the environment variable
// SORVANE_UMBRIX_VISION_BASE_URL names another. The password and the API key never enter a
// message.

#include <string>

#include "sorvane/common/step_table.hpp"
#include "sorvane/loader/base_loader.hpp"

namespace sorvane::loader::pdf {

inline constexpr const char* UMBRIX_VISION_DEFAULT_BASE_URL = "https://api.umbrix-vision.com";
inline constexpr const char* UMBRIX_VISION_BASE_URL_VARIABLE = "SORVANE_UMBRIX_VISION_BASE_URL";
inline constexpr const char* UMBRIX_VISION_OCR_PATH = "/ocr/v1/general-document";
inline constexpr double UMBRIX_VISION_DEFAULT_TIMEOUT_SECONDS = 900;

class UmbrixVisionOCRLoader : public BaseLoader {
 public:
  UmbrixVisionOCRLoader(std::string username, std::string password, std::string api_key)
      : username(std::move(username)), password(std::move(password)), api_key(std::move(api_key)) {}

  // `source` is the path of a PDF file (extension pdf in any case, else
  // UnsupportedFileExtensionError before anything else); `loaded_elements` is ignored and of
  // the options only `timeout` (seconds, default 900) is read.
  Json load(const std::string& source, const Json& loaded_elements, const Json& options) override;
  // The load itself: the request step, which a derived class may replace, gets the options as the caller gave them.
  Json load_with(const std::string& source, const Json& loaded_elements,
                 const model::CallOptions& call_options) override;
  std::string type_name() const override { return "UmbrixVisionOCRLoader"; }
  AttributeMap attribute_map() const override;

  // One multipart POST of the file ("image") and "table" = "true" with Basic authorization and
  // the "x-api-key" header. HTTP 400-599 raises HTTPError, a body that is no JSON
  // JSONDecodeError, a "status" other than "SUCCESS" ValueError quoting the "reason".
  // `load` hands its source and the caller's options to this step.
  Json _umbrix_vision_ocr_request(const std::string& source, const model::CallOptions& options) const;

  const std::string username;
  const std::string password;
  const std::string api_key;
};

}  // namespace sorvane::loader::pdf

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<loader::pdf::UmbrixVisionOCRLoader> =
    step_table(step<&loader::pdf::UmbrixVisionOCRLoader::_umbrix_vision_ocr_request>(
        "_umbrix_vision_ocr_request", {"source", keyword_options("kwargs")}));

}  // namespace sorvane::common
