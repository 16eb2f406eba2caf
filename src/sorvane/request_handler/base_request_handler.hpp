#pragma once
// Acceptance of document-processing requests, provided by a host (as a rule by queueing them).

#include <optional>
#include <string>

#include "base/json.hpp"

namespace sorvane::request_handler {

class BaseRequestHandler {
 public:
  virtual ~BaseRequestHandler() = default;

  // Handles one request described by the named `options` (a JSON object whose names the
  // implementation defines). Returns a handler result such as the request's identifier, or
  // nullopt when there is nothing to return.
  virtual std::optional<std::string> handle_request(const Json& options) = 0;
};

}  // namespace sorvane::request_handler
