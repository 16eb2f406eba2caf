/*
 * Builds the message of the error for an oversized table grid from a unit, a size and a limit, and
 * keeps the three as fields so that the message can be made again behind a source name.
 */
#include "sorvane/loader/html/utils/table_size_error.hpp"

namespace sorvane::loader::html::utils {

namespace {

std::string describe(const std::string& unit, size_t size, size_t limit) {
  return "the row and column spans of a table would make its grid at least " + std::to_string(size) + " " + unit +
         ", more than the limit of " + std::to_string(limit) + " " + unit + " for this table";
}

}  // namespace

// The base class is initialised before the members, so describe reads unit before it is moved into
// unit_.
TableSizeError::TableSizeError(std::string unit, size_t size, size_t limit)
    : ValueError(describe(unit, size, limit)), unit_(std::move(unit)), size_(size), limit_(limit) {}

TableSizeError::TableSizeError(const TableSizeError& error, const std::string& source_name)
    : ValueError(source_name + ": " + describe(error.unit_, error.size_, error.limit_)),
      unit_(error.unit_),
      size_(error.size_),
      limit_(error.limit_) {}

}  // namespace sorvane::loader::html::utils
