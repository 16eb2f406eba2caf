#pragma once
// Fails a PDF whose number of pages exceeds a limit. Other file kinds that reach the check
// raise NotImplementedError.

#include <cstdint>

#include "sorvane/validator/base_validator.hpp"

namespace sorvane::validator {

class PageCountValidator : public BaseValidator {
 public:
  static constexpr int64_t DEFAULT_MAX_PAGES = 100;
  static constexpr const char* FAILURE_MESSAGE =
      "Maximum number of pages exceeded. Maximum allowed number of pages is {page_count_max_pages}.";

  // ValueError("max_pages must be greater than 0") for a limit of 0 or less.
  explicit PageCountValidator(int64_t max_pages = DEFAULT_MAX_PAGES, bool stop_on_failure = false,
                              std::optional<std::vector<std::string>> applicable_extensions = std::nullopt);
  PageCountValidator(LimitChecked, int64_t max_pages, bool stop_on_failure,
                     std::optional<std::vector<std::string>> applicable_extensions);

  int64_t max_pages;

  // Rewinds the stream, counts the pages of a "pdf" input by reading it through the stream
  // (never whole into memory), rewinds again, also when the count fails. Data that is no
  // readable PDF raises ValueError.
  model::ValidatorResult _validate(model::ValidatorInput& input) override;
  std::string type_name() const override { return "PageCountValidator"; }

  static void _validate_input(int64_t max_pages);
};

}  // namespace sorvane::validator
