// Runs arbitrary sequences of changes and lookups on a JSON object's members and on a plain list
// searched front to back, which is what the members must behave like: keys drawn from a few
// dozen, so objects cross the size past which they are indexed, repeat keys, and lose members
// from anywhere. Any difference in members, order or what a lookup finds aborts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/ordered_members.hpp"

namespace {

using Members = sorvane::json_members::OrderedMembers<std::string, int>;
using Model = std::vector<std::pair<std::string, int>>;

constexpr int kKeys = 48;

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  unsigned next() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

std::string key(unsigned number) { return "k" + std::to_string(number % kKeys); }

Model::iterator model_find(Model& model, const std::string& name) {
  for (auto it = model.begin(); it != model.end(); ++it)
    if (it->first == name) return it;
  return model.end();
}

void check_members(const Members& members, const Model& model) {
  if (members.size() != model.size()) std::abort();
  auto it = members.begin();
  for (const auto& [name, value] : model) {
    if (it->first != name || it->second != value) std::abort();
    ++it;
  }
}

void check_lookups(const Members& members, Model& model) {
  for (unsigned k = 0; k <= kKeys; ++k) {
    const std::string name = "k" + std::to_string(k);
    const auto expected = model_find(model, name) - model.begin();
    if (members.find(name) - members.begin() != expected) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes bytes(data, size);
  Members members;
  Model model;
  int counter = 0;
  while (!bytes.empty()) {
    const unsigned operation = bytes.next() % 11;
    const std::string name = key(bytes.next());
    ++counter;
    switch (operation) {
      case 0:
        members.emplace(name, counter);
        if (model_find(model, name) == model.end()) model.emplace_back(name, counter);
        break;
      case 1: {
        members[name] = counter;
        const auto found = model_find(model, name);
        if (found == model.end()) model.emplace_back(name, counter);
        else found->second = counter;
        break;
      }
      case 2:
        members.emplace_back(name, counter);
        model.emplace_back(name, counter);
        break;
      case 3: {
        const auto found = model_find(model, name);
        if (members.erase(name) != (found == model.end() ? 0u : 1u)) std::abort();
        if (found != model.end()) model.erase(found);
        break;
      }
      case 4: {
        const size_t first = bytes.next() % (model.size() + 1);
        const size_t last = first + bytes.next() % (model.size() - first + 1);
        members.erase(members.begin() + static_cast<std::ptrdiff_t>(first),
                      members.begin() + static_cast<std::ptrdiff_t>(last));
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(first), model.begin() + static_cast<std::ptrdiff_t>(last));
        break;
      }
      case 5:
        if (!model.empty()) {
          members.pop_back();
          model.pop_back();
        }
        break;
      case 6:
      case 7:
        // Lookups add up to an index on objects past the small size.
        check_lookups(members, model);
        break;
      case 8: {
        Members copy(members);
        members.emplace("changed in the original only", 0);
        check_lookups(copy, model);
        members = copy;
        break;
      }
      case 9: {
        Members moved(std::move(members));
        members = Members();
        members.swap(moved);
        break;
      }
      default:
        if (bytes.next() % 8 == 0) {
          members.clear();
          model.clear();
        }
        break;
    }
    check_members(members, model);
  }
  check_lookups(members, model);
  return 0;
}
