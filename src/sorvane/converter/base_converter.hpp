#pragma once
// A document converter that a host provides: turns a document into another file so that
// documents can be processed in a uniform way.

#include <string>

namespace sorvane::converter {

class BaseConverter {
 public:
  virtual ~BaseConverter() = default;

  // Converts the document at `path_input` and writes the result to `path_output`.
  virtual void convert(const std::string& path_input, const std::string& path_output) = 0;
};

}  // namespace sorvane::converter
