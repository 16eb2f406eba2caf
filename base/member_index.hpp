#pragma once
// Where each key of a wide JSON object stands among its members, so that finding a member, and
// so reading an object member by member, does not grow with the object's size.
//
// A table of member positions with open addressing: each slot holds a position and 32 bits of
// its key's hash, and keys are read from the members themselves, so the index costs 8 bytes a
// slot and copies no key. It grows from the hashes it keeps, without reading a key again.
//
// Keys are hashed with a key drawn at random once per process, so no document can be written
// whose member names all fall into one run of slots and make its reading slow again.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

namespace sorvane::json_members {

std::uint64_t member_key_hash(std::string_view key) noexcept;

class MemberIndex {
 public:
  static constexpr size_t NONE = std::numeric_limits<size_t>::max();
  // Positions and the hashes that place them are kept in 32 bits: an index has at most 2^32
  // slots, three in four of them taken.
  static constexpr size_t MOST_MEMBERS = size_t{3} << 30;

  // An empty index with room for `members` positions. May throw std::bad_alloc.
  explicit MemberIndex(size_t members);

  // The position of the member whose key is `key` (hashing to `hash`), or NONE.
  // `key_at(position)` gives the key of the member at a position.
  template <class KeyAt>
  size_t find(std::string_view key, std::uint64_t hash, const KeyAt& key_at) const noexcept {
    const std::uint32_t folded = fold(hash);
    for (size_t at = folded & mask_;; at = (at + 1) & mask_) {
      const Slot slot = slots_[at];
      if (slot.position == 0) return NONE;
      if (slot.hash == folded && std::string_view(key_at(slot.position - 1)) == key) return slot.position - 1;
    }
  }

  // Records the member at `position`, whose key is new to the index. May throw std::bad_alloc,
  // leaving the index as it was.
  void add(std::uint64_t hash, size_t position);

  // Records the member at `position` unless its key is already there: the earlier member keeps
  // the key, as a scan of the members would find it first, and the index notes that it no
  // longer stands for every member. May throw std::bad_alloc, leaving the index as it was.
  template <class KeyAt>
  void add_unless_present(std::string_view key, std::uint64_t hash, size_t position, const KeyAt& key_at) {
    if (find(key, hash, key_at) != NONE) {
      repeated_keys_ = true;
      return;
    }
    add(hash, position);
  }

  // Forgets the member at `position`, whose key hashes to `hash` (nothing when the index holds
  // no such member).
  void remove(std::uint64_t hash, size_t position) noexcept;

  // After `count` members from `first` on were erased (and removed from the index): the
  // positions of the members after them move down.
  void close_gap(size_t first, size_t count) noexcept;

  // Whether some member's key repeats an earlier member's (appended without a lookup): erasing
  // that earlier member would make the later one the key's, which the index cannot tell.
  bool holds_repeated_keys() const noexcept { return repeated_keys_; }

 private:
  struct Slot {
    std::uint32_t position = 0;  // the member's position + 1; 0: free
    std::uint32_t hash = 0;      // the key's hash, folded to 32 bits
  };
  static constexpr size_t MIN_SLOTS = 64;

  static std::uint32_t fold(std::uint64_t hash) noexcept { return static_cast<std::uint32_t>(hash ^ (hash >> 32)); }
  static size_t slots_for(size_t members) noexcept;
  void place(Slot slot) noexcept;
  void make_room_for_one();

  std::vector<Slot> slots_;
  size_t mask_;
  size_t count_ = 0;
  bool repeated_keys_ = false;
};

}  // namespace sorvane::json_members
