#pragma once
// Reaction to the outcome of processing a document, provided by a host.

#include "base/json.hpp"

namespace sorvane::response_handler {

class BaseResponseHandler {
 public:
  virtual ~BaseResponseHandler() = default;

  // A document was indexed. `options` are named options whose names the implementation defines.
  virtual void handle_success_response(const Json& options) = 0;
  // A document was deleted.
  virtual void handle_deleted_response(const Json& options) = 0;
  // Indexing or deleting a document failed.
  virtual void handle_failed_response(const Json& options) = 0;
};

}  // namespace sorvane::response_handler
