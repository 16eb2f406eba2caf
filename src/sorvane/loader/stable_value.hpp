#pragma once
// How the cache key walk sees a setting value. Native loaders describe their settings through
// it (`json_stable_value`); the Python bindings describe Python objects the same way, so one
// walk serves both.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace sorvane::loader {

class StableValue;
using StableValuePtr = std::shared_ptr<const StableValue>;
// Instance fields by name, in the order of first assignment.
using AttributeMap = std::vector<std::pair<std::string, StableValuePtr>>;

class StableValue {
 public:
  enum class Kind { None, Bool, Int, Real, Text, EnumMember, List, Tuple, Map, Object, Opaque };

  virtual ~StableValue() = default;
  virtual Kind kind() const = 0;
  // Class name without module path ("list", "dict", "TXTLoader", ...).
  virtual std::string type_name() const = 0;
  // Identity of the object holding the value; only read for enumeration members, containers
  // and objects. Two views of one object report the same identity.
  virtual std::uintptr_t identity() const { return 0; }
  // Plain text of None ("None"), Bool ("True"/"False"), Int (decimal), Text and EnumMember.
  virtual std::string scalar_text() const { return {}; }
  // Numeric value of Bool, Int and Real (map keys are ordered by it).
  virtual double number() const { return 0; }
  // Items of a List or Tuple.
  virtual std::vector<StableValuePtr> items() const { return {}; }
  // Entries of a Map, in the map's own order.
  virtual std::vector<std::pair<StableValuePtr, StableValuePtr>> entries() const { return {}; }
  // Attribute map of an Object; nullopt when it has none.
  virtual std::optional<AttributeMap> attributes() const { return std::nullopt; }
  // The object's own text form (may throw).
  virtual std::string text_form() const { return type_name(); }
  // The host's literal text of a value of a kind without a literal form of its own here
  // (enumeration members, objects; may throw).
  virtual std::string repr_form() const { return type_name(); }
  // The JSON value behind a view of one, else null.
  virtual const Json* json() const { return nullptr; }
};

// A view of a JSON value; the value must outlive the view. Identity is the node's address.
StableValuePtr json_stable_value(const Json& value);
// A view of its own copy of the value (for settings that may change while the view is read).
StableValuePtr held_json_stable_value(Json value);

}  // namespace sorvane::loader
