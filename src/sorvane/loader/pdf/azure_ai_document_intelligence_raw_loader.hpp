#pragma once
// Sends a PDF file to Azure AI Document Intelligence and returns the analysis result as the
// service gives it (camel-case field names), without making elements.

#include <string>

#include "sorvane/loader/base_loader.hpp"

namespace sorvane::loader::pdf {

class AzureAIDocumentIntelligenceRawLoader : public BaseLoader {
 public:
  AzureAIDocumentIntelligenceRawLoader(std::string endpoint, std::string key)
      : endpoint(std::move(endpoint)), key(std::move(key)) {}

  // `source` is the path of a PDF file (extension pdf in any case, else
  // UnsupportedFileExtensionError before anything else). Options `model_id` (default
  // "prebuilt-layout") and `features` (default none) go to the service unchanged; every other
  // option and `loaded_elements` are ignored. A missing file raises OSError before any request;
  // a refused request or a failed analysis the service's error; the file is read whole and
  // closed before the wait for the result.
  Json load(const std::string& source, const Json& loaded_elements, const Json& options) override;
  std::string type_name() const override { return "AzureAIDocumentIntelligenceRawLoader"; }
  AttributeMap attribute_map() const override;

  const std::string endpoint;
  const std::string key;
};

}  // namespace sorvane::loader::pdf
