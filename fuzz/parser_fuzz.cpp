// The document-structure parsers on arbitrary element lists: the bytes are read as JSON (the
// first byte picks the header/footer tolerance) and every parser gets the list. Malformed
// elements must end in the library's own errors, never in a crash or a hang.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "sorvane/parser/document/docx_parser.hpp"
#include "sorvane/parser/document/google_docs_json_parser.hpp"
#include "sorvane/parser/document/pdf_parser.hpp"
#include "sorvane/parser/document/pptx_parser.hpp"
#include "sorvane/parser/document/txt_parser.hpp"
#include "sorvane/parser/document/xlsx_parser.hpp"

using namespace sorvane;

namespace {

// The PDF parser as a class that replaces a step runs it: both steps on element records.
class RecordPathParser : public parser::document::PDFParser {
 public:
  // Opened to a host that claims every step: `parse` takes the step-by-step path, and each step,
  // having no replacement to call, runs ours (and is known native from then on).
  RecordPathParser() {
    sorvane::common::step_probe<parser::document::PDFParser> = [](const parser::document::PDFParser&, const char*) { return true; };
    open_steps_to_host();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Json tolerances[] = {0, 1, 2.5, -1, "x", nullptr, 1000, true};
  const Json options = {{"header_footer_tolerance", tolerances[data[0] & 7]}};
  const Json elements = Json::parse(data + 1, data + size, nullptr, false);
  if (elements.is_discarded()) return 0;
  static const std::vector<std::shared_ptr<parser::BaseParser>> parsers = {
      std::make_shared<parser::document::PDFParser>(), std::make_shared<parser::document::DOCXParser>(),
      std::make_shared<parser::document::GoogleDocsJSONParser>(), std::make_shared<parser::document::PPTXParser>(),
      std::make_shared<parser::document::TXTParser>(), std::make_shared<parser::document::XLSXParser>()};
  for (const auto& parser : parsers) {
    try {
      const Json result = parser->parse(elements, options);
      if (!result.is_array() || result.size() > elements.size()) __builtin_trap();
    } catch (const Error&) {
    }
  }
  // The PDF parser's list handed over and read in place labels as its steps on element records
  // do (the way a class that replaces a step goes), or fails alike.
  static parser::document::PDFParser in_place;
  RecordPathParser by_records;
  Json owned, records;
  try {
    owned = in_place.parse_owned(Json(elements), options);
  } catch (const Error&) {
    owned = nullptr;
  }
  try {
    records = by_records.parse(elements, options);
  } catch (const Error&) {
    records = nullptr;
  }
  if (owned != records) __builtin_trap();
  return 0;
}
