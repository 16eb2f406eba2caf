// How the library's JSON values are freed: deepest members first, with the way back up kept in
// the values being freed rather than in a stack of its own, so that no depth is too deep and no
// memory is asked for. Used by the value type's own teardown (declared in json.hpp) and by
// release_json.

#include <cstddef>
#include <memory>
#include <utility>

#include "base/freed_blocks.hpp"
#include "base/json.hpp"
#include "base/json_values.hpp"

namespace sorvane {

namespace {

Json& last_member(Json& container) {
  if (container.is_array()) return container.get_ref<Json::array_t&>().back();
  return container.get_ref<Json::object_t&>().back().second;
}

void drop_last_member(Json& container) {
  if (container.is_array()) container.get_ref<Json::array_t&>().pop_back();
  else container.get_ref<Json::object_t&>().pop_back();
}

bool has_members(const Json& value) { return value.is_structured() && !value.empty(); }

// The allocator keeps small freed blocks aside unmerged, and merges all it holds at its next
// request for a large block: after a value of millions of members, a pause of a good part of a
// second, wherever that request comes (often after the loop that freed them, where a request to
// stop is no longer looked for). A large block asked for and given back every so many drops has
// the merging done in small parts, while the freed blocks are still in the cache; it costs no
// more in all and changes no setting of the allocator.
constexpr unsigned DROPS_BETWEEN_MERGES = 4096;

void note_drops(size_t count) noexcept {
  thread_local size_t drops = 0;
  drops += count;
  if (drops >= DROPS_BETWEEN_MERGES) {
    drops = 0;
    base::merge_freed_blocks();
  }
}

void merge_freed_blocks_now_and_then() noexcept { note_drops(1); }

// Frees a value and everything under it, leaving null. The way back up is kept in the values
// themselves: on the way down, a container's last slot gives up the member to visit and holds
// instead the chain of the containers above it; on the way back, the chain is taken out of that
// slot and the slot dropped. Moving a value only moves its handle, so nothing is allocated, no
// depth is too deep and every member is visited once.
void free_tree(Json& value) noexcept {
  Json current = std::move(value);
  Json above;  // null, or the container whose last slot holds the chain of those above it
  while (true) {
    if (has_members(current)) {
      Json& last = last_member(current);
      if (!has_members(last)) {
        // A scalar, a text or an empty container: dropping it frees without allocating.
        drop_last_member(current);
        merge_freed_blocks_now_and_then();
        continue;
      }
      Json below = std::move(last);
      last = std::move(above);
      above = std::move(current);
      current = std::move(below);
      continue;
    }
    current = nullptr;
    if (above.is_null()) return;
    Json further_up = std::move(last_member(above));
    drop_last_member(above);
    current = std::move(above);
    above = std::move(further_up);
  }
}

}  // namespace

void release_json(Json& value) noexcept {
  while (has_members(value)) {
    free_tree(last_member(value));
    drop_last_member(value);
    merge_freed_blocks_now_and_then();
  }
}

namespace {

Json& member_value(Json& item) { return item; }
template <class Key>
Json& member_value(std::pair<Key, Json>& member) { return member.second; }

// A container this small whose members hold no members of their own (a position's numbers, a
// short record of texts) is emptied at once: its members free without a walk, and the blocks it
// frees are too few to wait for a merge.
constexpr size_t SMALL_FLAT_MEMBERS = 64;

template <class Members>
bool is_small_and_flat(Members& members) noexcept {
  if (members.size() > SMALL_FLAT_MEMBERS) return false;
  for (auto& member : members)
    if (has_members(member_value(member))) return false;
  return true;
}

// Empties a container's own members, last first: each is freed by the walk above, which leaves
// null in its slot.
template <class Members>
void drop_members(Members& members) noexcept {
  if (is_small_and_flat(members)) {
    note_drops(members.size());
    members.clear();
    return;
  }
  while (!members.empty()) {
    free_tree(member_value(members.back()));
    members.pop_back();
    merge_freed_blocks_now_and_then();
  }
}

template <class Stored>
void free_stored(Stored* stored) noexcept {
  if (stored == nullptr) return;
  using Allocator = std::allocator_traits<Json::allocator_type>::rebind_alloc<Stored>;
  Allocator allocator;
  std::allocator_traits<Allocator>::destroy(allocator, stored);
  std::allocator_traits<Allocator>::deallocate(allocator, stored, 1);
}

}  // namespace

}  // namespace sorvane

template <>
void sorvane::Json::json_value::destroy(nlohmann::detail::value_t t) {
  using nlohmann::detail::value_t;
  switch (t) {
    case value_t::object:
      if (object != nullptr) sorvane::drop_members(*object);
      sorvane::free_stored(object);
      break;
    case value_t::array:
      if (array != nullptr) sorvane::drop_members(*array);
      sorvane::free_stored(array);
      break;
    case value_t::string:
      sorvane::free_stored(string);
      break;
    case value_t::binary:
      sorvane::free_stored(binary);
      break;
    default:
      break;
  }
}
