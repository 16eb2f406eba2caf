#pragma once
// Fails a plain-text or delimited-text file whose UTF-8 content holds more code points than a
// limit. The stream is read in pieces and decoded incrementally; reading stops after the piece
// that passes the limit, so memory stays at one piece whatever the file's size.

#include <cstdint>
#include <utility>

#include "sorvane/validator/base_validator.hpp"

namespace sorvane::validator {

class CharacterCountValidator : public BaseValidator {
 public:
  static constexpr int64_t DEFAULT_MAX_CHARACTER_LENGTH = 500000;
  static constexpr size_t DEFAULT_CHUNK_SIZE_BYTES = 131072;
  static constexpr const char* FAILURE_MESSAGE =
      "Maximum character limit exceeded. Maximum allowed character length is "
      "{character_count_max_character_length} characters.";

  // ValueError("max_character_length must be greater than 0") for a limit of 0 or less.
  explicit CharacterCountValidator(int64_t max_character_length = DEFAULT_MAX_CHARACTER_LENGTH,
                                   bool stop_on_failure = false,
                                   std::optional<std::vector<std::string>> applicable_extensions = std::nullopt);
  CharacterCountValidator(LimitChecked, int64_t max_character_length, bool stop_on_failure,
                          std::optional<std::vector<std::string>> applicable_extensions);

  int64_t max_character_length;

  // The byte count of each read, asked once per count; a subclass or caller may change it.
  virtual size_t chunk_size_bytes() const { return chunk_size_bytes_; }
  void set_chunk_size_bytes(size_t size) { chunk_size_bytes_ = size; }
  // A piece size a caller set (a class's CHUNK_SIZE_BYTES): ValueError when negative.
  static size_t checked_chunk_size_bytes(int64_t size);

  // Rewinds, counts ("txt" and the delimited-text extensions only, else NotImplementedError),
  // rewinds again. Bad UTF-8 raises DecodeError and leaves the stream where reading stopped.
  model::ValidatorResult _validate(model::ValidatorInput& input) override;
  std::string type_name() const override { return "CharacterCountValidator"; }

  // (code points counted, whether they passed the limit); reading stops after the piece that
  // passes it, so the count is then at most one piece's worth past the limit.
  // The stream is read through the input, which is not itself changed.
  std::pair<int64_t, bool> _count_characters(const model::ValidatorInput& input);

  static void _validate_input(int64_t max_character_length);

 private:
  size_t chunk_size_bytes_ = DEFAULT_CHUNK_SIZE_BYTES;
};

}  // namespace sorvane::validator

namespace sorvane::common {
template <>
inline constexpr auto kStepTable<validator::CharacterCountValidator> = step_table(
    step<&validator::CharacterCountValidator::_count_characters>("_count_characters", {"file_validation_input"}));
}  // namespace sorvane::common
