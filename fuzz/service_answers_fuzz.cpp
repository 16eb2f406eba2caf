// Answers of the document services on arbitrary bytes. The first byte chooses the reader: the
// Adobe result archive unpacked into its dictionary, or an Azure analysis result (JSON) turned
// into paragraph and table elements, merged and placed. Both may refuse the input with the
// library's errors (or OverflowError for a coordinate beyond 64 bits), never crash; elements that come out must have four coordinates.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "base/errors.hpp"
#include "sorvane/loader/pdf/adobe_pdf_extract_loader.hpp"
#include "sorvane/loader/pdf/azure_ai_document_intelligence_loader.hpp"
#include "sorvane/model/element.hpp"
#include "base/json_file.hpp"

using namespace sorvane;
using loader::pdf::AdobePDFExtractLoader;
using loader::pdf::AzureAIDocumentIntelligenceLoader;

namespace {

void analysis(const std::string& text) {
  const Json result = base::parse_json_text(text);
  const model::ElementMetadata base("s.pdf", "pdf", "2024-01-01 00:00:00");
  auto paragraphs = loader::pdf::to_handles(AzureAIDocumentIntelligenceLoader::_extract_paragraphs(nullptr, result, base));
  auto tables = loader::pdf::to_handles(AzureAIDocumentIntelligenceLoader::_extract_tables(nullptr, result, base));
  std::vector<model::Element> textual;
  for (const auto& element : loader::pdf::merge_loaded_elements_by_coordinates(tables, paragraphs)) textual.push_back(*element);
  std::vector<model::Element> figures;
  for (const auto& element : tables) figures.push_back(*element);
  // Figures need the PDF; place the tables as if they were figures to run the placement.
  const auto placed = AzureAIDocumentIntelligenceLoader::_merge_figures_with_textual_elements(nullptr, textual, figures);
  for (const auto& element : placed)
    if (element.metadata.find("coordinates")->size() != 4) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    if (data[0] & 1) AdobePDFExtractLoader::_result_stream_to_dict(nullptr, {bytes});
    else analysis(bytes);
  } catch (const Error&) {
  } catch (const std::overflow_error&) {  // a coordinate beyond 64 bits, as the host's round() refuses it
  }
  return 0;
}
