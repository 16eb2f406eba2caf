/*
 * Presents a JSON value through the `StableValue` interface, so that a walk can read it without
 * knowing it is JSON. `json_stable_value` wraps one node, and containers wrap their children on
 * demand, each call making fresh views. Those views point into the original tree and copy none of
 * its values, so the tree must stay alive and in place while they are used.
 * `held_json_stable_value` lifts that duty for the root by keeping a private copy beside its view.
 */
#include "sorvane/loader/stable_value.hpp"

#include <cstdlib>

#include "base/json_values.hpp"

namespace sorvane::loader {

namespace {

class JsonStableValue : public StableValue {
 public:
  explicit JsonStableValue(const Json& value) : value_(value) {}

  Kind kind() const override {
    switch (value_.type()) {
      case Json::value_t::null: return Kind::None;
      case Json::value_t::boolean: return Kind::Bool;
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned: return Kind::Int;
      case Json::value_t::number_float: return Kind::Real;
      case Json::value_t::string: return Kind::Text;
      case Json::value_t::array: return Kind::List;
      case Json::value_t::object: return Kind::Map;
      // Big integers fall outside the plain JSON types, so they are recognised here and still
      // count as Int.
      default: return is_big_integer(value_) ? Kind::Int : Kind::Opaque;
    }
  }

  std::string type_name() const override { return host_type_name(value_); }

  std::uintptr_t identity() const override { return reinterpret_cast<std::uintptr_t>(&value_); }

  // A float, list or map gives an empty text; callers tell them apart by `kind()`.
  std::string scalar_text() const override {
    switch (value_.type()) {
      case Json::value_t::null: return "None";
      case Json::value_t::boolean: return value_.get<bool>() ? "True" : "False";
      case Json::value_t::number_integer: return std::to_string(value_.get<std::int64_t>());
      case Json::value_t::number_unsigned: return std::to_string(value_.get<std::uint64_t>());
      case Json::value_t::string: return value_.get<std::string>();
      default: return is_big_integer(value_) ? big_integer_digits(value_) : std::string();
    }
  }

  double number() const override {
    // Rounded to the nearest double, so neighbouring big integers can give the same number; their
    // digits stay exact in `scalar_text`.
    if (is_big_integer(value_)) return std::strtod(big_integer_digits(value_).c_str(), nullptr);
    return value_.is_number() || value_.is_boolean() ? value_.get<double>() : 0;
  }

  const Json* json() const override { return &value_; }

  std::vector<StableValuePtr> items() const override {
    std::vector<StableValuePtr> out;
    if (value_.is_array())
      for (const auto& item : value_) out.push_back(json_stable_value(item));
    return out;
  }

  std::vector<std::pair<StableValuePtr, StableValuePtr>> entries() const override {
    std::vector<std::pair<StableValuePtr, StableValuePtr>> out;
    if (!value_.is_object()) return out;
    // The key view owns its text, while the value view refers to the node inside the map.
    for (auto it = value_.begin(); it != value_.end(); ++it)
      out.emplace_back(std::make_shared<JsonKey>(it.key()), json_stable_value(it.value()));
    return out;
  }

 private:
  // Object keys are texts that the view owns.
  class JsonKey : public StableValue {
   public:
    explicit JsonKey(std::string key) : key_(std::move(key)) {}
    Kind kind() const override { return Kind::Text; }
    std::string type_name() const override { return "str"; }
    std::string scalar_text() const override { return key_; }

   private:
    std::string key_;
  };

  const Json& value_;
};

}  // namespace

StableValuePtr json_stable_value(const Json& value) { return std::make_shared<JsonStableValue>(value); }

StableValuePtr held_json_stable_value(Json value) {
  struct Held {
    Json value;
    StableValuePtr view;
  };
  // The copy must reach its final place before the view is made, since the view keeps its address.
  auto held = std::make_shared<Held>();
  held->value = std::move(value);
  held->view = json_stable_value(held->value);
  // Shares ownership of `held` but points at the view, so the copy lives as long as the returned
  // pointer. Child views from `items` don't extend it.
  return StableValuePtr(held, held->view.get());
}

}  // namespace sorvane::loader
