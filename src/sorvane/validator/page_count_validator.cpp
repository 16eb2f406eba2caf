/*
 * Counts the pages of a PDF input and compares the count with a limit fixed at construction,
 * leaving the input's stream at offset 0 for whoever reads it next.
 */
#include "sorvane/validator/page_count_validator.hpp"

#include "platform/pdf_layout/page_counter.hpp"
#include "base/errors.hpp"

namespace sorvane::validator {

// The comma expression runs the check and then yields max_pages, so a limit of 0 throws before the
// base class is built.
PageCountValidator::PageCountValidator(int64_t max_pages, bool stop_on_failure,
                                        std::optional<std::vector<std::string>> applicable_extensions)
    : PageCountValidator(LimitChecked{}, (_validate_input(max_pages), max_pages), stop_on_failure, std::move(applicable_extensions)) {}

PageCountValidator::PageCountValidator(LimitChecked, int64_t max_pages, bool stop_on_failure,
                                        std::optional<std::vector<std::string>> applicable_extensions)
    : BaseValidator(stop_on_failure, std::move(applicable_extensions)), max_pages(max_pages) {}

void PageCountValidator::_validate_input(int64_t max_pages) {
  if (max_pages <= 0) throw ValueError("max_pages must be greater than 0");
}

model::ValidatorResult PageCountValidator::_validate(model::ValidatorInput& input) {
  int64_t page_count = 0;
  input.file->seek(0);
  if (input.extension != "pdf")
    throw NotImplementedError("Page count validation is not supported for file type: " + input.extension);
  try {
    page_count = platform::pdf_layout::count_pdf_pages(*input.file);
  } catch (...) {
    // The stream goes back to the start on failure too, so the input stays usable; a stream
    // that cannot even be rewound leaves the first error to report.
    try {
      input.file->seek(0);
    } catch (...) {
    }
    // Rethrows the counting error, even when the rewind failed too, because the inner handler has
    // already finished.
    throw;
  }
  input.file->seek(0);
  Json params = Json::object();
  params["page_count_input_page_count"] = page_count;
  params["page_count_max_pages"] = max_pages;
  // The limit is inclusive: with max_pages 100, 100 pages pass and 101 fail.
  return result(page_count <= max_pages, FAILURE_MESSAGE, std::move(params));
}

}  // namespace sorvane::validator
