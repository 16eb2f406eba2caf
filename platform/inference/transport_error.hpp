#pragma once
// A model service could not be reached (Connect) or did not answer in time (Timeout).

#include <string>

#include "sorvane/errors.hpp"

namespace sorvane::platform::inference {

class TransportError : public Error {
 public:
  enum class Kind { Connect, Timeout };
  TransportError(Kind kind, std::string message) : Error(std::move(message)), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

}  // namespace sorvane::platform::inference
