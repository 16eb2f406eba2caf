#pragma once
// Sends a PDF file to the Adobe PDF Services extract operation and returns its result archive
// unpacked into one dictionary: JSON members parsed, CSV members as rows of strings, PNG
// members as base64 text, keyed by member name in archive order.

#include <string>

#include "platform/adobe_pdf_services/pdf_services_client.hpp"
#include "sorvane/common/step_table.hpp"
#include "sorvane/loader/base_loader.hpp"

namespace sorvane::loader::pdf {

// The downloaded result of an extract job: the archive's bytes and their media type.
struct StreamAsset {
  std::string input_stream;
  std::string mime_type = "application/zip";
};

// The bytes of a result archive as a step takes them.
struct ResultStream {
  std::string bytes;
};

class AdobePDFExtractLoader : public BaseLoader {
 public:
  // Together the archive's members may expand to no more than this many bytes.
  static constexpr std::uint64_t MAX_ARCHIVE_EXPANDED_BYTES = std::uint64_t{2} << 30;

  AdobePDFExtractLoader(std::string client_id, std::string client_secret)
      : credentials{std::move(client_id), std::move(client_secret)} {}

  // `source` is the path of a PDF file (extension pdf in any case, else
  // UnsupportedFileExtensionError before anything else); `loaded_elements` and every option
  // are ignored. A missing file raises OSError before anything is uploaded; a refused
  // credential, upload or failed job the service's error; a result that is no zip archive, or
  // whose members expand past the limits, ValueError. No partial result is returned.
  Json load(const std::string& source, const Json& loaded_elements, const Json& options) override;
  std::string type_name() const override { return "AdobePDFExtractLoader"; }

  // One extract job for the file; the downloaded result archive. `load` runs this step and then
  // `_result_stream_to_dict` on the archive's bytes.
  StreamAsset _extract_pdf_with_adobe_pdf_extract(const std::string& source) const;
  // The archive unpacked: ".json" members parsed (UTF-8 with or without BOM, UTF-16, UTF-32),
  // ".csv" members as strict UTF-8 rows, ".png" members as base64; other names skipped. A name
  // listed twice keeps its first place and the content of its last member. Reads nothing of a
  // loader (`self` may be null).
  static Json _result_stream_to_dict(const AdobePDFExtractLoader* self, ResultStream result_stream);

  const platform::adobe_pdf_services::ServicePrincipalCredentials credentials;
};

}  // namespace sorvane::loader::pdf

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<loader::pdf::AdobePDFExtractLoader> = step_table(
    step<&loader::pdf::AdobePDFExtractLoader::_extract_pdf_with_adobe_pdf_extract>("_extract_pdf_with_adobe_pdf_extract",
                                                                                  {"source"}),
    static_step<&loader::pdf::AdobePDFExtractLoader::_result_stream_to_dict>("_result_stream_to_dict",
                                                                             {"result_stream"}));

}  // namespace sorvane::common
