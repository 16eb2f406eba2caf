/*
 * Counts the characters of a CSV-variant or txt input and fails it when they exceed a limit.
 * _validate rewinds the file, runs the count through common::call_step and rewinds again. The
 * count reads the file in pieces through one incremental UTF-8 decoder and stops once past the
 * limit, so a failed result may report fewer characters than the file holds.
 */
#include "sorvane/validator/character_count_validator.hpp"

#include <algorithm>
#include <memory>

#include "base/errors.hpp"
#include "sorvane/loader/csv/pandas_loader.hpp"
#include "base/utf8_incremental_decoder.hpp"

namespace sorvane::validator {

// The comma expression checks the limit first and then yields it, so a bad limit throws before the
// base is constructed.
CharacterCountValidator::CharacterCountValidator(int64_t max_character_length, bool stop_on_failure,
                                                  std::optional<std::vector<std::string>> applicable_extensions)
    : CharacterCountValidator(LimitChecked{}, (_validate_input(max_character_length), max_character_length), stop_on_failure, std::move(applicable_extensions)) {}

// Stores the limit without checking it.
CharacterCountValidator::CharacterCountValidator(LimitChecked, int64_t max_character_length, bool stop_on_failure,
                                                  std::optional<std::vector<std::string>> applicable_extensions)
    : BaseValidator(stop_on_failure, std::move(applicable_extensions)), max_character_length(max_character_length) {}

size_t CharacterCountValidator::checked_chunk_size_bytes(int64_t size) {
  // Tested before the cast, which would turn -1 into the largest size_t.
  if (size < 0) throw ValueError("CHUNK_SIZE_BYTES must not be negative");
  return static_cast<size_t>(size);
}

void CharacterCountValidator::_validate_input(int64_t max_character_length) {
  if (max_character_length <= 0) throw ValueError("max_character_length must be greater than 0");
}

std::pair<int64_t, bool> CharacterCountValidator::_count_characters(const model::ValidatorInput& input) {
  base::Utf8IncrementalDecoder decoder;
  int64_t total_chars = 0;
  bool exceeded_limit = false;
  std::unique_ptr<char[]> buffer;
  size_t capacity = 0;
  // The piece size is read once, so one count reads pieces of one size.
  const size_t want = chunk_size_bytes();
  for (;;) {
    if (want == 0) break;  // a read of nothing ends the loop at once, as an empty read does
    // `want` does not change, so this allocates on the first pass only.
    if (want > capacity) {
      buffer = std::make_unique<char[]>(want);
      capacity = want;
    }
    // A short read is not the end: only an empty one is.
    const size_t got = input.file->read(buffer.get(), want);
    if (got == 0) break;
    total_chars += static_cast<int64_t>(decoder.decode_count(std::string_view(buffer.get(), got)));
    // Reaching the limit exactly still passes. With a limit of 10 and ASCII pieces of 8 bytes, the
    // total goes 8, 16 and the count stops, reporting 16.
    if (total_chars > max_character_length) {
      exceeded_limit = true;
      break;
    }
  }
  if (!exceeded_limit) {
    // The empty final piece tells the decoder that no bytes follow, so a character left unfinished
    // can be refused. An early stop skips this, since its last piece may end inside a character.
    total_chars += static_cast<int64_t>(decoder.decode_count({}, true));
    exceeded_limit = total_chars > max_character_length;
  }
  return {total_chars, exceeded_limit};
}

model::ValidatorResult CharacterCountValidator::_validate(model::ValidatorInput& input) {
  input.file->seek(0);
  const auto& variants = loader::csv::CSV_VARIANTS;
  const bool counted =
      std::find(variants.begin(), variants.end(), input.extension) != variants.end() || input.extension == "txt";
  // Without an extension list, validate lets an input such as "pdf" through to here, where it ends
  // in an error instead of a failed result.
  if (!counted)
    throw NotImplementedError("Character length validation is not supported for file type: " + input.extension);
  const auto [total_chars, exceeded_limit] = common::call_step<&CharacterCountValidator::_count_characters>(*this, input);
  // The count may have stopped anywhere, so the next reader is given the file from its start.
  input.file->seek(0);
  Json params = Json::object();
  params["character_count_input_character_count"] = total_chars;
  params["character_count_max_character_length"] = max_character_length;
  return result(!exceeded_limit, FAILURE_MESSAGE, std::move(params));
}

}  // namespace sorvane::validator
