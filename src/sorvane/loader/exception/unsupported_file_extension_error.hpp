#pragma once

#include <string>

#include "base/errors.hpp"

namespace sorvane::loader::exception {

// A loader was given a source whose extension it does not accept.
class UnsupportedFileExtensionError : public LibraryError {
 public:
  UnsupportedFileExtensionError(const std::string& ext, const std::string& loader_name);
};

}  // namespace sorvane::loader::exception
