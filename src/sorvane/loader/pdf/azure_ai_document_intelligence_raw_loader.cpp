/*
 * Submits a PDF's bytes for analysis, waits for the outcome and returns it untouched. The two
 * option readers fill in defaults and throw TypeError for wrong types; load calls them before it
 * reads the file, so a bad option fails without a request.
 */
#include "sorvane/loader/pdf/azure_ai_document_intelligence_raw_loader.hpp"

#include "platform/azure_document_intelligence/document_intelligence_client.hpp"
#include "base/errors.hpp"
#include "sorvane/loader/loader_utils.hpp"
#include "base/text_file.hpp"

namespace sorvane::loader::pdf {

namespace {

constexpr const char* DEFAULT_MODEL_ID = "prebuilt-layout";

// Only an absent option gives the default; an explicit null is a TypeError, as is any other
// non-string.
std::string model_id_option(const Json& options) {
  if (!options.is_object() || !options.contains("model_id")) return DEFAULT_MODEL_ID;
  const Json& value = options["model_id"];
  if (!value.is_string()) throw TypeError("model_id must be a string, not " + std::string(value.type_name()));
  return value.get<std::string>();
}

// Order and duplicates are kept as given. Null is refused here too; only an absent option means no
// features.
std::vector<std::string> features_option(const Json& options) {
  std::vector<std::string> out;
  if (!options.is_object() || !options.contains("features")) return out;
  const Json& value = options["features"];
  if (!value.is_array()) throw TypeError("features must be a list of strings, not " + std::string(value.type_name()));
  for (const Json& feature : value) {
    if (!feature.is_string()) throw TypeError("features must be a list of strings");
    out.push_back(feature.get<std::string>());
  }
  return out;
}

}  // namespace

AttributeMap AzureAIDocumentIntelligenceRawLoader::attribute_map() const {
  // The key identifies the caller, not the result: it stays out of cache keys.
  return {{"endpoint", held_json_stable_value(endpoint)}};
}

Json AzureAIDocumentIntelligenceRawLoader::load(const std::string& source, const Json&, const Json& options) {
  validate_file_extension(source, {"PDF"}, "Azure AI Document Intelligence Raw Loader");
  const platform::azure_document_intelligence::DocumentIntelligenceClient client(endpoint, key);
  const std::string model_id = model_id_option(options);
  const std::vector<std::string> features = features_option(options);
  // The lambda limits the life of the file's bytes to the submission, so this buffer is freed
  // before result() waits for the analysis.
  platform::azure_document_intelligence::AnalyzePoller poller = [&] {
    const std::string document = base::read_file_bytes(source);  // the file is closed once read
    return client.begin_analyze_document(model_id, document, features);
  }();
  return poller.result();
}

}  // namespace sorvane::loader::pdf
