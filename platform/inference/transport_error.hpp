#pragma once
// A model service could not be reached (Connect), gave no connection within the connect bound
// (ConnectTimeout), fell silent while answering (Timeout) or broke its answer off (Protocol).
// All four are network failures: retry policies repeat them.

#include <string>

#include "base/errors.hpp"

namespace sorvane::platform::inference {

class TransportError : public Error {
 public:
  enum class Kind { Connect, ConnectTimeout, Timeout, Protocol };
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
