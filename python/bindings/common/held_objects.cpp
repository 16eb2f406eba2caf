#include "common/held_objects.hpp"

#include <cmath>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/gil.hpp"
#include "common/json_conversion.hpp"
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

// The str() or repr() of a held object, for the core's messages and identifiers. Any thread may
// ask: the GIL is taken here. A handle whose scope has closed, or an object whose str() fails,
// gives nothing, and the core names the type instead.
std::optional<std::string> held_object_text(const Json& handle, bool repr) {
  if (!Py_IsInitialized()) return std::nullopt;
  GilAcquire gil;
  try {
    py::object object = HeldObjects::find(handle);
    PyObject* text = repr ? PyObject_Repr(object.ptr()) : PyObject_Str(object.ptr());
    if (!text) throw py::error_already_set();
    return text_to_utf8(py::reinterpret_steal<py::object>(text));
  } catch (py::error_already_set&) {
    return std::nullopt;  // (the error is cleared as it goes)
  } catch (const Error&) {
    return std::nullopt;
  }
}

[[maybe_unused]] const bool host_object_text_set = (set_host_object_text(&held_object_text), true);

}  // namespace

HeldObjects::HeldObjects() : serial_(next_serial++), outer_(innermost()) {
  open_scopes().emplace(serial_, this);
  innermost() = this;
}

HeldObjects::~HeldObjects() {
  GilAcquire gil;
  open_scopes().erase(serial_);
  innermost() = outer_;
  index_of_.clear();
  objects_.clear();
  tuples_.reset();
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

// A tuple's JSON form is not kept: a tuple nested in tuples would be copied once per level.
// Only its hash is; a candidate of the same hash is compared with the tuple converted anew.
struct HeldObjects::Tuples {
  struct Kept {
    std::string key;
    size_t hash;
    py::object tuple;
    bool ambiguous = false;
  };
  std::vector<Kept> kept;
  std::unordered_multimap<size_t, size_t> index;  // hash of key and form -> kept
  std::unordered_set<std::string> keys;           // the keys of kept, looked up first

  // Whether the tuple converts to `form`; one that no longer converts (a list in it grew too
  // deep since) is no match.
  static bool same_form(const py::object& tuple, const Json& form) {
    try {
      return same_values(json_form(tuple), form);
    } catch (py::error_already_set&) {
      return false;
    } catch (const py::builtin_exception&) {
      return false;
    } catch (const Error&) {
      return false;
    }
  }

  // Equal as JSON values, except that a NaN equals a NaN: the form of a tuple holding one
  // is its own form too.
  static bool same_values(const Json& a, const Json& b) {
    std::vector<std::pair<const Json*, const Json*>> pending{{&a, &b}};
    while (!pending.empty()) {
      const auto [x, y] = pending.back();
      pending.pop_back();
      if (x->is_structured() || y->is_structured()) {
        if (x->type() != y->type() || x->size() != y->size()) return false;
        if (x->is_array()) {
          for (size_t i = 0; i < x->size(); ++i) pending.emplace_back(&(*x)[i], &(*y)[i]);
          continue;
        }
        for (auto i = x->begin(), j = y->begin(); i != x->end(); ++i, ++j) {
          if (i.key() != j.key()) return false;
          pending.emplace_back(&i.value(), &j.value());
        }
        continue;
      }
      if (x->is_number_float() && y->is_number_float() && std::isnan(x->get<double>()) &&
          std::isnan(y->get<double>()))
        continue;
      if (*x != *y) return false;
    }
    return true;
  }

  static size_t hash(const std::string& key, const Json& form) {
    return std::hash<std::string>()(key) * 31 + std::hash<Json>()(form);
  }

  std::optional<size_t> find(const std::string& key, const Json& form) const {
    if (!keys.contains(key)) return std::nullopt;
    const size_t wanted = hash(key, form);
    const auto [first, last] = index.equal_range(wanted);
    for (auto it = first; it != last; ++it) {
      const Kept& candidate = kept[it->second];
      if (candidate.key == key && same_form(candidate.tuple, form)) return it->second;
    }
    return std::nullopt;
  }
};

std::optional<size_t> HeldObjects::remember_tuple(py::handle tuple, const std::string& key, const Json& form) {
  HeldObjects* scope = innermost();
  if (!scope) return std::nullopt;
  if (!scope->tuples_) scope->tuples_ = std::make_unique<Tuples>();
  Tuples& tuples = *scope->tuples_;
  if (auto found = tuples.find(key, form)) return found;
  const size_t hash = Tuples::hash(key, form);
  tuples.kept.push_back({key, hash, py::reinterpret_borrow<py::object>(tuple), false});
  tuples.index.emplace(hash, tuples.kept.size() - 1);
  tuples.keys.insert(key);
  return tuples.kept.size() - 1;
}

bool HeldObjects::remembers_tuples() {
  for (HeldObjects* scope = innermost(); scope; scope = scope->outer_)
    if (scope->tuples_) return true;
  return false;
}

void HeldObjects::note_lists(const Json& converted, const std::unordered_map<size_t, size_t>& remembered) {
  HeldObjects* scope = innermost();
  if (!scope || !scope->tuples_) return;
  Tuples& tuples = *scope->tuples_;
  // Arrays of a remembered form under its key, counted; those beyond the tuples this
  // conversion remembered there were lists.
  std::unordered_map<size_t, size_t> seen;
  struct Step {
    const Json* value;
    const std::string* key;
  };
  std::vector<Step> steps{{&converted, nullptr}};
  while (!steps.empty()) {
    const Step step = steps.back();
    steps.pop_back();
    if (step.value->is_object()) {
      for (const auto& [key, value] : step.value->get_ref<const Json::object_t&>())
        if (value.is_structured()) steps.push_back({&value, &key});
    } else if (step.value->is_array()) {
      if (step.key)
        if (auto entry = tuples.find(*step.key, *step.value)) ++seen[*entry];
      for (const Json& item : *step.value)
        if (item.is_structured()) steps.push_back({&item, step.key});
    }
  }
  for (const auto& [entry, count] : seen) {
    const auto it = remembered.find(entry);
    if (count > (it == remembered.end() ? 0 : it->second)) tuples.kept[entry].ambiguous = true;
  }
}

py::object HeldObjects::tuple_for(const std::string& key, const Json& array) {
  for (HeldObjects* scope = innermost(); scope; scope = scope->outer_) {
    if (!scope->tuples_) continue;
    if (auto entry = scope->tuples_->find(key, array)) {
      const Tuples::Kept& kept = scope->tuples_->kept[*entry];
      return kept.ambiguous ? py::object() : kept.tuple;
    }
  }
  return py::object();
}

HeldObjects::Lent::Lent() : scope(innermost()) {}

HeldObjects::Borrowed::Borrowed(const Lent& lent) : previous_(innermost()) { innermost() = lent.scope; }

HeldObjects::Borrowed::~Borrowed() { innermost() = previous_; }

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
