#pragma once
// The contract of the routers: look at a source before any work starts and name its kind.

#include "sorvane/common/step_table.hpp"

#include <string>

#include "platform/logging/logger_manager.hpp"
#include "base/json.hpp"

namespace sorvane::tvr_router {

class BaseTVRRouter : public common::StepOwner {
 public:
  virtual ~BaseTVRRouter() = default;

  // A new one-entry map from the router's key to the text of the kind it chose. `options` is
  // an object of named options; the ones a router does not read are ignored. Lines go to
  // `logger`, which the host names after the router's class.
  virtual Json route(const Json& source, const Json& options, const platform::logging::Logger& logger) const = 0;
};

}  // namespace sorvane::tvr_router
