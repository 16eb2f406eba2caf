#pragma once
// A table whose row and column spans would make its grid larger than the stated limit. Raised
// before the grid is allocated; the loaders put the page's name in front of the message
// (Python: ValueError).

#include <cstddef>
#include <string>

#include "base/errors.hpp"

namespace sorvane::loader::html::utils {

class TableSizeError : public ValueError {
 public:
  // `unit` names what is counted: "cells" (grid positions) or "bytes" (text of all positions).
  TableSizeError(std::string unit, size_t size, size_t limit);
  // The same error with `source_name` (a file, an address, or "HTML string") in front.
  TableSizeError(const TableSizeError& error, const std::string& source_name);

  const std::string& unit() const { return unit_; }
  size_t size() const { return size_; }
  size_t limit() const { return limit_; }

 private:
  std::string unit_;
  size_t size_;
  size_t limit_;
};

}  // namespace sorvane::loader::html::utils
