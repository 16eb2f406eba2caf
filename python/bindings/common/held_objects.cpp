#include "common/held_objects.hpp"

#include <cstring>
#include <string>

#include "base/errors.hpp"
#include "base/json_values.hpp"

namespace sorvane::bindings {

namespace {

// Both are touched only with the GIL held.
std::uint64_t next_serial = 1;
std::unordered_map<std::uint64_t, HeldObjects*>& open_scopes() {
  static auto* scopes = new std::unordered_map<std::uint64_t, HeldObjects*>();
  return *scopes;
}

HeldObjects*& innermost() {
  static thread_local HeldObjects* scope = nullptr;
  return scope;
}

void put_number(std::vector<std::uint8_t>& out, std::uint64_t number) {
  for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<std::uint8_t>(number >> shift));
}

std::uint64_t get_number(const std::vector<std::uint8_t>& bytes, size_t at) {
  std::uint64_t number = 0;
  for (int k = 7; k >= 0; --k) number = (number << 8) | bytes[at + static_cast<size_t>(k)];
  return number;
}

}  // namespace

HeldObjects::HeldObjects() : serial_(next_serial++), outer_(innermost()) {
  open_scopes().emplace(serial_, this);
  innermost() = this;
}

HeldObjects::~HeldObjects() {
  py::gil_scoped_acquire gil;
  open_scopes().erase(serial_);
  innermost() = outer_;
  index_of_.clear();
  objects_.clear();
}

std::optional<Json> HeldObjects::hold(py::handle object) {
  HeldObjects* scope = innermost();
  if (!scope) return std::nullopt;
  auto [it, added] = scope->index_of_.emplace(object.ptr(), scope->objects_.size());
  if (added) scope->objects_.push_back(py::reinterpret_borrow<py::object>(object));
  std::vector<std::uint8_t> payload;
  payload.reserve(HOST_OBJECT_HANDLE_SIZE + 16);
  put_number(payload, scope->serial_);
  put_number(payload, it->second);
  const char* type_name = Py_TYPE(object.ptr())->tp_name;
  // A type's full name may carry its module ("decimal.Decimal"); the host names the type alone.
  if (const char* dot = std::strrchr(type_name, '.')) type_name = dot + 1;
  payload.insert(payload.end(), type_name, type_name + std::strlen(type_name));
  return Json::binary(std::move(payload), HOST_OBJECT_SUBTYPE);
}

HeldObjects::Pause::Pause() : paused_(innermost()) { innermost() = nullptr; }

HeldObjects::Pause::~Pause() { innermost() = paused_; }

py::object HeldObjects::find(const Json& handle) {
  const auto& bytes = handle.get_binary();
  if (bytes.size() >= HOST_OBJECT_HANDLE_SIZE) {
    const auto scope = open_scopes().find(get_number(bytes, 0));
    const std::uint64_t index = get_number(bytes, 8);
    if (scope != open_scopes().end() && index < scope->second->objects_.size())
      return scope->second->objects_[index];
  }
  throw ValueError("a value of type " + host_object_type_name(handle) +
                   " was kept from an earlier call and is no longer available");
}

}  // namespace sorvane::bindings
