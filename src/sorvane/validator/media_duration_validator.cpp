#include "sorvane/validator/media_duration_validator.hpp"

#include <cmath>
#include <cstdlib>

#include "base/errors.hpp"

namespace sorvane::validator {

namespace {

// The number at the start of a duration text ("2500", "750.000"); ValueError for text that
// is no number, as converting it would report.
double parse_milliseconds(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  const double value = std::strtod(begin, &end);
  while (end && (*end == ' ' || *end == '\t')) ++end;
  if (end == begin || (end && *end != '\0'))
    throw ValueError("could not convert string to float: '" + text + "'");
  return value;
}

}  // namespace

MediaDurationValidator::MediaDurationValidator(double max_duration_seconds, bool stop_on_failure,
                                                std::optional<std::vector<std::string>> applicable_extensions)
    : MediaDurationValidator(LimitChecked{}, (_validate_input(max_duration_seconds), max_duration_seconds), stop_on_failure, std::move(applicable_extensions)) {}

MediaDurationValidator::MediaDurationValidator(LimitChecked, double max_duration_seconds, bool stop_on_failure,
                                                std::optional<std::vector<std::string>> applicable_extensions)
    : BaseValidator(stop_on_failure, std::move(applicable_extensions)), max_duration_seconds(max_duration_seconds) {}

void MediaDurationValidator::_validate_input(double max_duration_seconds) {
  // A NaN limit compares false with everything and would pass every file.
  if (!(max_duration_seconds > 0)) throw ValueError("max_duration_seconds must be greater than 0");
}

std::shared_ptr<const platform::mediainfo::MediaInfoLibrary> MediaDurationValidator::media_library() const {
  return platform::mediainfo::MediaInfoLibrary::system();
}

double MediaDurationValidator::_get_duration_seconds(const model::ValidatorInput& input) {
  std::shared_ptr<const platform::mediainfo::MediaInfoLibrary> library;
  try {
    library = media_library();
  } catch (const platform::mediainfo::LibraryUnavailable& failure) {
    throw MissingFeatureError(MISSING_LIBRARY_MESSAGE, failure.what());
  }
  // The library reads the open stream; its position is put back afterwards, on every path.
  const int64_t position = input.file->tell();
  platform::mediainfo::MediaReport report;
  try {
    report = library->parse(*input.file);
  } catch (...) {
    try {
      input.file->seek(position);
    } catch (...) {
    }
    throw;
  }
  input.file->seek(position);
  if (!report.general_tracks.empty() && !report.general_tracks.front().duration.empty()) {
    const double milliseconds = parse_milliseconds(report.general_tracks.front().duration);
    if (milliseconds != 0) return milliseconds / 1000.0;
  }
  throw ValueError("No duration info found in file: " + input.name);
}

model::ValidatorResult MediaDurationValidator::_validate(model::ValidatorInput& input) {
  const double duration_seconds = common::call_step<&MediaDurationValidator::_get_duration_seconds>(*this, input);
  // A duration that compares false with every limit would pass any file.
  if (std::isnan(duration_seconds)) throw ValueError("_get_duration_seconds returned nan, which is no duration");
  Json params = Json::object();
  params["duration_input_duration_seconds"] = duration_seconds;
  params["duration_max_duration_seconds"] = max_duration_seconds;
  return result(!(duration_seconds > max_duration_seconds), FAILURE_MESSAGE, std::move(params));
}

}  // namespace sorvane::validator
