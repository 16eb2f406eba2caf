/*
 * Composes the messages of the exceptions that carry data besides their text. Each constructor
 * here builds its sentence for the base class first and only then moves the arguments into its
 * fields. Base classes are initialised before members, so the message functions still see the
 * arguments whole.
 */
#include "base/errors.hpp"

#include <cstdio>
#include <cstring>

namespace sorvane {

OSError::OSError(int error_number, std::string path)
    : Error("[Errno " + std::to_string(error_number) + "] " + std::strerror(error_number) + ": '" +
            path + "'"),
      errno_(error_number),
      path_(std::move(path)) {}

namespace {
// The host's wording: one byte is named with its value, a longer run by its positions.
std::string decode_message(const std::string& encoding, const std::string& bytes, size_t start, size_t end,
                           const std::string& reason) {
  // A start outside the bytes has no value to show, so it falls through to the range wording.
  if (end == start + 1 && start < bytes.size()) {
    char value[8];
    // The cast keeps a negative char from widening past two hex digits.
    std::snprintf(value, sizeof value, "0x%02x", static_cast<unsigned char>(bytes[start]));
    return "'" + encoding + "' codec can't decode byte " + value + " in position " + std::to_string(start) +
           ": " + reason;
  }
  // The end is exclusive: start 3 and end 6 read "3-5"; an end of 0 is kept from wrapping.
  return "'" + encoding + "' codec can't decode bytes in position " + std::to_string(start) + "-" +
         std::to_string(end > 0 ? end - 1 : 0) + ": " + reason;
}
}  // namespace

DecodeError::DecodeError(std::string encoding, std::string bytes, size_t start, size_t end,
                         std::string reason)
    : ValueError(decode_message(encoding, bytes, start, end, reason)),
      encoding_(std::move(encoding)),
      bytes_(std::move(bytes)),
      start_(start),
      end_(end),
      reason_(std::move(reason)) {}

namespace {
std::string validation_message(const std::string& record, const std::vector<FieldError>& errors) {
  std::string text = std::to_string(errors.size()) + " validation error" +
                     (errors.size() == 1 ? "" : "s") + " for " + record;
  for (const auto& error : errors) text += "\n" + error.field + "\n  " + error.message;
  return text;
}
}  // namespace

ValidationError::ValidationError(std::string record, std::vector<FieldError> errors)
    : ValueError(validation_message(record, errors)), record_(std::move(record)), errors_(std::move(errors)) {}

}  // namespace sorvane
