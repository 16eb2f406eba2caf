#pragma once
// The text that describes a loader chain and the options of a call, from which the cache key
// of the chain's result is made. It holds every setting of every loader and no memory
// address, so the same configuration gives the same text in every run.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "sorvane/loader/base_loader.hpp"
#include "sorvane/loader/stable_value.hpp"
#include "base/json.hpp"

namespace sorvane::loader {

// The containers, objects and enumeration members met during the walk of one loader. It only
// grows: a value met a second time anywhere in the walk is written as a circular marker. It
// keeps the values it has seen alive, so no identity is reused by another object meanwhile.
class VisitedSet {
 public:
  bool contains(const StableValue& value) const { return ids_.count(value.identity()) != 0; }
  void add(const StableValuePtr& value) {
    if (ids_.insert(value->identity()).second) held_.push_back(value);
  }
  size_t size() const { return ids_.size(); }

  // Nesting of the walk: settings nested deeper than a stack can hold fail with an error
  // instead of overflowing it.
  void enter();
  void leave() { --depth_; }

 private:
  std::unordered_set<std::uintptr_t> ids_;
  std::vector<StableValuePtr> held_;
  int depth_ = 0;
};

// The loader's fields (all but its logger) as a map literal ordered by field name, each value
// the quoted literal of its value identifier.
std::string loader_identifier(const BaseLoader& loader);

// The deterministic text of one setting value.
std::string stable_value_identifier(const StableValuePtr& value, VisitedSet& visited);

// "name=identifier" for the public fields of an object, else its own text form when that shows
// no address; empty when it has no attribute map or anything fails on the way.
std::string object_stable_attributes(const StableValuePtr& object, VisitedSet& visited);

// The literal form of an option value (None, True, 60, 1.5, 'text', [a, b], {'k': v}).
std::string option_literal(const Json& value);

// Loader parts "Type:identifier" joined by "_", then "_", then the options sorted by name.
std::string cache_key_prefix(const std::vector<std::shared_ptr<BaseLoader>>& loaders, const Json& options);

// Whether a text form shows a memory address or an angle-bracketed "object"/"at" text.
bool shows_address(std::string_view text);

}  // namespace sorvane::loader
