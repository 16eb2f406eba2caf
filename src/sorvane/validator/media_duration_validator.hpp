#pragma once
// Fails an audio or video file that plays longer than a limit in seconds. The duration comes
// from the media information library, loaded when a file is first measured (not when the
// validator is built); the file is read through the input's open stream, whose position is
// restored afterwards.

#include <memory>

#include "platform/mediainfo/media_info.hpp"
#include "sorvane/validator/base_validator.hpp"

namespace sorvane::validator {

class MediaDurationValidator : public BaseValidator {
 public:
  static constexpr double DEFAULT_MAX_DURATION_SECONDS = 1800.0;
  static constexpr const char* FAILURE_MESSAGE =
      "Media duration exceeded. Maximum allowed duration is {duration_max_duration_seconds} seconds.";
  static constexpr const char* MISSING_LIBRARY_MESSAGE =
      "Duration validation requires pymediainfo. Install the extra sorvane[audio] or sorvane[video].";

  // ValueError("max_duration_seconds must be greater than 0") for a limit of 0 or less.
  explicit MediaDurationValidator(double max_duration_seconds = DEFAULT_MAX_DURATION_SECONDS,
                                  bool stop_on_failure = true,
                                  std::optional<std::vector<std::string>> applicable_extensions = std::nullopt);
  MediaDurationValidator(LimitChecked, double max_duration_seconds, bool stop_on_failure,
                         std::optional<std::vector<std::string>> applicable_extensions);

  double max_duration_seconds;

  model::ValidatorResult _validate(model::ValidatorInput& input) override;
  std::string type_name() const override { return "MediaDurationValidator"; }

  // The duration of the first general track, in seconds. MissingFeatureError when the media
  // library cannot be loaded; ValueError("No duration info found in file: <name>") when the
  // file has no general track or its duration is absent or zero.
  double _get_duration_seconds(const model::ValidatorInput& input);

  static void _validate_input(double max_duration_seconds);

 protected:
  // The media library; the system's by default.
  virtual std::shared_ptr<const platform::mediainfo::MediaInfoLibrary> media_library() const;
};

}  // namespace sorvane::validator

namespace sorvane::common {
template <>
inline constexpr auto kStepTable<validator::MediaDurationValidator> = step_table(
    step<&validator::MediaDurationValidator::_get_duration_seconds>("_get_duration_seconds", {"file_validation_input"}));
}  // namespace sorvane::common
