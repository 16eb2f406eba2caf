#pragma once
// A map that keeps its keys in the order they were first given, as a host's dict does: what a
// step answers when its answer is a dict whose order matters (styles in order of appearance,
// say) or whose keys are not text.

#include <utility>
#include <vector>

namespace sorvane::common {

template <class Key, class Value>
struct OrderedMap {
  std::vector<std::pair<Key, Value>> entries;

  // The value under `key`, or null. A linear search: these maps hold a document's styles or
  // positions, and a step's answer is read once.
  const Value* find(const Key& key) const {
    for (const auto& [k, v] : entries)
      if (k == key) return &v;
    return nullptr;
  }
  bool operator==(const OrderedMap&) const = default;
};

}  // namespace sorvane::common
