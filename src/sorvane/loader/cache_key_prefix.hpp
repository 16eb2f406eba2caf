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
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "sorvane/loader/base_loader.hpp"
#include "sorvane/loader/stable_value.hpp"

namespace sorvane::loader {

// The containers, objects and enumeration members met during the walk of one loader. It only
// grows: a value met a second time anywhere in the walk is written as a circular marker. It
// keeps the values it has seen alive, so no identity is reused by another object meanwhile.
// A host may keep the identities in a set of its own (one it passed in, or one it shows to an
// operation it overrides) by overriding the two identity operations.
class VisitedSet {
 public:
  virtual ~VisitedSet() = default;

  bool contains(const StableValue& value) const { return contains_identity(value.identity()); }
  void add(const StableValuePtr& value) {
    if (add_identity(value->identity())) held_.push_back(value);
  }

  // Nesting of the walk: settings nested deeper than a stack can hold fail with an error
  // instead of overflowing it.
  void enter();
  void leave() { --depth_; }

 protected:
  virtual bool contains_identity(std::uintptr_t identity) const { return ids_.count(identity) != 0; }
  // Whether the identity was new.
  virtual bool add_identity(std::uintptr_t identity) { return ids_.insert(identity).second; }

 private:
  std::unordered_set<std::uintptr_t> ids_;
  std::vector<StableValuePtr> held_;
  int depth_ = 0;
};

// The steps of the key walk. Each step reaches the nested values through the walk, so a walk
// that replaces one step (a host's subclass of the pipeline) is asked at every level. The
// defaults are the algorithms below.
class CacheKeyWalk {
 public:
  virtual ~CacheKeyWalk() = default;

  virtual std::string loader_identifier(const BaseLoader& loader) const;
  virtual std::string stable_value_identifier(const StableValuePtr& value, VisitedSet& visited) const;
  virtual std::string object_stable_attributes(const StableValuePtr& object, VisitedSet& visited) const;
  // The empty identity set that the walk of one loader starts with.
  virtual std::unique_ptr<VisitedSet> new_visited_set() const { return std::make_unique<VisitedSet>(); }
};

// The named options of a call, as the caller gave them (names in the caller's order).
using OptionValues = std::vector<std::pair<std::string, StableValuePtr>>;

// Views of the members of a JSON object (the object must outlive them); none for null.
OptionValues json_option_values(const Json& options);

// The algorithms themselves; nested values go through `walk`.
// The loader's fields (all but its logger) as a map literal ordered by field name, each value
// the quoted literal of its value identifier.
std::string loader_identifier(const CacheKeyWalk& walk, const BaseLoader& loader);
// The deterministic text of one setting value.
std::string stable_value_identifier(const CacheKeyWalk& walk, const StableValuePtr& value, VisitedSet& visited);
// "name=identifier" for the public fields of an object, else its own text form when that shows
// no address; empty when it has no attribute map or anything fails on the way.
std::string object_stable_attributes(const CacheKeyWalk& walk, const StableValuePtr& object, VisitedSet& visited);
// Loader parts "Type:identifier" joined by "_", then "_", then the options sorted by name.
std::string cache_key_prefix(const CacheKeyWalk& walk, const std::vector<std::shared_ptr<BaseLoader>>& loaders,
                             const OptionValues& options);

// The same with the default steps.
std::string loader_identifier(const BaseLoader& loader);
std::string stable_value_identifier(const StableValuePtr& value, VisitedSet& visited);
std::string object_stable_attributes(const StableValuePtr& object, VisitedSet& visited);
std::string cache_key_prefix(const std::vector<std::shared_ptr<BaseLoader>>& loaders, const Json& options);

// The literal form of an option value, as the host writes the value's own literal: None, True,
// 60, 1.5, 10**30 in digits, 'text', [a, b], (a,), {key: value} in the map's order. A list or
// map that holds itself is written "[...]" or "{...}" where it recurs. Values of other kinds
// give their own text form unless that shows an address; then their type name.
std::string option_literal(const StableValuePtr& value);
std::string option_literal(const Json& value);

// Whether a text form shows a memory address or an angle-bracketed "object"/"at" text.
bool shows_address(std::string_view text);

}  // namespace sorvane::loader
