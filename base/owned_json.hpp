#pragma once
// A JSON value that goes through release_json whenever it is dropped: on scope exit, when
// unwinding from a lack of memory, when moved over. The JSON library's own teardown of a value
// with members allocates from a destructor that may not throw, so dropping such a value once
// memory has run out ends the process. What the library builds that may grow with its input
// (tables, series, lists of records) is held in one of these, so that no path that drops it
// takes memory. Moving the value out (`take`) hands the duty on to its taker.

#include <utility>

#include "base/json.hpp"
#include "base/json_values.hpp"

namespace sorvane {

class OwnedJson {
 public:
  OwnedJson() = default;
  OwnedJson(Json value) noexcept : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  OwnedJson(OwnedJson&& other) noexcept : value_(std::move(other.value_)) {}
  OwnedJson& operator=(OwnedJson&& other) noexcept {
    if (this != &other) {
      release_json(value_);
      value_ = std::move(other.value_);
    }
    return *this;
  }
  OwnedJson(const OwnedJson&) = delete;
  OwnedJson& operator=(const OwnedJson&) = delete;
  ~OwnedJson() { release_json(value_); }

  Json& operator*() noexcept { return value_; }
  const Json& operator*() const noexcept { return value_; }
  Json* operator->() noexcept { return &value_; }
  const Json* operator->() const noexcept { return &value_; }
  Json take() noexcept { return std::move(value_); }

 private:
  Json value_;
};

// Appends `value` to the list `list`: room is made first, so that a list that cannot grow drops
// the value through release_json rather than through the teardown that takes memory.
inline void append_held(Json& list, Json&& value) {
  OwnedJson held(std::move(value));
  list.emplace_back();
  list.back() = held.take();
}

}  // namespace sorvane
