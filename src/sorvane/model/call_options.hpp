#pragma once
// The named options of one load or parse call as they travel to its steps: the JSON form the
// native steps read, and, when a host made the call, the host's own values of them.
//
// A host's caller may give options that have no JSON form (a function the call is to use) or
// whose identity matters (a tuple the caller compares by itself). A step the host replaced, or a
// native step that calls such a value back, reaches the caller's own values through the host's
// handle. The handle goes only with the caller's options as they were given: native code that
// hands a step options it changed (a copy with a key set) hands their JSON form alone, and the
// step gets what the host makes of that.

#include <memory>
#include <utility>

#include "base/json.hpp"

namespace sorvane::model {

// The caller's own option values, held by the host that made the call; only that host reads
// them (the core passes them on untouched). Released wherever the last holder lets go.
class HostOptions {
 public:
  virtual ~HostOptions() = default;
};

// A view of a call's options for the duration of the call: the JSON must outlive it.
class CallOptions {
 public:
  // Options of native code, with no host values: a native caller hands its JSON as it is.
  CallOptions(const Json& json) : json_(&json) {}  // NOLINT(google-explicit-constructor)
  // The caller's options as a host gave them: `json` is their JSON form.
  CallOptions(const Json& json, std::shared_ptr<const HostOptions> host) : json_(&json), host_(std::move(host)) {}

  const Json& json() const { return *json_; }
  // The host's own values of these very options, or null.
  const HostOptions* host() const { return host_.get(); }

 private:
  const Json* json_;
  std::shared_ptr<const HostOptions> host_;
};

}  // namespace sorvane::model
