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

// A model service answered with an error status. Still a ValueError for callers that treat
// every refusal alike; retry policies read the status (429 and 5xx are transient).
class StatusError : public ValueError {
 public:
  StatusError(long status, std::string message) : ValueError(std::move(message)), status_(status) {}
  long status() const { return status_; }

 private:
  long status_;
};

}  // namespace sorvane::platform::inference
