/*
 * Builds the refusal's text and hands it to the ValueError base, keeping the numbers and source as
 * fields so that for_source can build the same refusal again with a name.
 */
#include "platform/dataframe/table_too_large_error.hpp"

#include <utility>

namespace sorvane::platform::dataframe {

namespace {

std::string message(std::uint64_t size, std::uint64_t limit, const std::string& source) {
  const std::string table = source.empty() ? "A table" : "The table of '" + source + "'";
  return table + " would take " + std::to_string(size) + " bytes as text, more than the limit of " +
         std::to_string(limit) + " bytes";
}

}  // namespace

// The base is initialised before the members, so the message is built from source before it is
// moved.
TableTooLargeError::TableTooLargeError(std::uint64_t size, std::uint64_t limit, std::string source)
    : ValueError(message(size, limit, source)), size_(size), limit_(limit), source_(std::move(source)) {}

}  // namespace sorvane::platform::dataframe
