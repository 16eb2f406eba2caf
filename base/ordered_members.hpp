#pragma once
// The members of a JSON object, kept in the order their keys were first set. A small object is
// searched by comparing a key with each member's in turn; an object past INDEX_FROM members that
// is searched often gets an index of its keys (member_index.hpp), so that reading an object of
// n members, which looks up each key as it is set, takes time in proportion to n.
//
// A member is a plain (key, value) pair whose key is not const, so members move and never copy:
// when an object outgrows its storage, or a member is erased from the middle, the members are
// moved, which takes no memory and cannot throw. (A const key could only be copied, so each
// growth would deep-copy every value below the object and then tear the old copies down, the
// teardown itself taking memory.) Keys must not be changed through iterators: that would break
// the one-member-per-key rule that lookups rely on, and the index.
//
// Semantics the rest of the library relies on, as JSON objects have always had them here:
//  - setting a key that is present keeps its place (and, through operator[], replaces the value);
//    a parsed text that repeats a key keeps the first place with the last value;
//  - emplace and insert of a present key change nothing;
//  - erasing keeps the order of the others;
//  - equality and ordering compare members in order, so objects with the same members in another
//    order are different values;
//  - building from a range or a list takes the members as given, and emplace_back appends without
//    looking, for callers that know their keys are new. A key given twice this way is found at
//    its first member, as a scan finds it.
//
// The index is built by a lookup, when the members compared by scans since the object last had
// one add up to twice its size: an object read once or twice never pays for it, nor one that
// is torn down or cut short from the back (pop_back drops the index). Lookups on an
// object that no one changes may run on several threads at once: the index is published
// atomically, and a lookup that cannot get memory for it scans instead. Every change keeps the
// index right or drops it; a copy gets a copy of it (it holds positions, not addresses).

#include <atomic>
#include <compare>
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string_view>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/member_index.hpp"

// In a namespace of its own: a namespace of a template argument is searched for the functions
// a call on a JSON value names, so it holds nothing but this class.
namespace sorvane::json_members {

template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
class OrderedMembers {
 public:
  using key_type = Key;
  using mapped_type = T;
  using value_type = std::pair<Key, T>;
  using allocator_type = typename std::allocator_traits<Allocator>::template rebind_alloc<value_type>;

 private:
  using Storage = std::vector<value_type, allocator_type>;
  template <class K>
  static constexpr bool ComparesWithKey = requires(const Key& own, const K& other) {
    { own == other } -> std::convertible_to<bool>;
  };

 public:
  using size_type = typename Storage::size_type;
  using difference_type = typename Storage::difference_type;
  using reference = value_type&;
  using const_reference = const value_type&;
  using pointer = typename Storage::pointer;
  using const_pointer = typename Storage::const_pointer;
  using iterator = typename Storage::iterator;
  using const_iterator = typename Storage::const_iterator;
  using reverse_iterator = typename Storage::reverse_iterator;
  using const_reverse_iterator = typename Storage::const_reverse_iterator;
  // Keys are compared for equality only, with any type a key compares with (text views, literals).
  using key_compare = std::equal_to<>;

  // Objects with more members than this may get an index; smaller ones are always scanned.
  static constexpr size_type INDEX_FROM = 32;

  OrderedMembers() = default;
  explicit OrderedMembers(const allocator_type& allocator) noexcept : members_(allocator) {}
  template <std::input_iterator Iterator>
  OrderedMembers(Iterator first, Iterator last, const allocator_type& allocator = allocator_type())
      : members_(first, last, allocator) {}
  OrderedMembers(std::initializer_list<value_type> members, const allocator_type& allocator = allocator_type())
      : members_(members, allocator) {}
  OrderedMembers(const OrderedMembers& other) : members_(other.members_) {
    // The copy's members stand where the original's do, so the original's index serves it.
    if (const MemberIndex* index = other.index_.load(std::memory_order_acquire)) {
      try {
        index_.store(new MemberIndex(*index), std::memory_order_relaxed);
      } catch (...) {
        // Without memory for it, the copy is scanned until a lookup builds one.
      }
    }
  }
  OrderedMembers(OrderedMembers&& other) noexcept
      : members_(std::move(other.members_)),
        index_(other.index_.exchange(nullptr, std::memory_order_relaxed)),
        scanned_(other.scanned_.exchange(0, std::memory_order_relaxed)) {}
  OrderedMembers& operator=(const OrderedMembers& other) {
    if (this != &other) {
      OrderedMembers copy(other);
      swap(copy);
    }
    return *this;
  }
  OrderedMembers& operator=(OrderedMembers&& other) noexcept {
    if (this != &other) {
      drop_index();
      members_ = std::move(other.members_);
      index_.store(other.index_.exchange(nullptr, std::memory_order_relaxed), std::memory_order_relaxed);
      scanned_.store(other.scanned_.exchange(0, std::memory_order_relaxed), std::memory_order_relaxed);
    }
    return *this;
  }
  ~OrderedMembers() { delete index_.load(std::memory_order_relaxed); }

  allocator_type get_allocator() const noexcept { return members_.get_allocator(); }

  iterator begin() noexcept { return members_.begin(); }
  const_iterator begin() const noexcept { return members_.begin(); }
  const_iterator cbegin() const noexcept { return members_.cbegin(); }
  iterator end() noexcept { return members_.end(); }
  const_iterator end() const noexcept { return members_.end(); }
  const_iterator cend() const noexcept { return members_.cend(); }
  reverse_iterator rbegin() noexcept { return members_.rbegin(); }
  const_reverse_iterator rbegin() const noexcept { return members_.rbegin(); }
  reverse_iterator rend() noexcept { return members_.rend(); }
  const_reverse_iterator rend() const noexcept { return members_.rend(); }

  bool empty() const noexcept { return members_.empty(); }
  size_type size() const noexcept { return members_.size(); }
  size_type max_size() const noexcept { return members_.max_size(); }
  size_type capacity() const noexcept { return members_.capacity(); }
  void reserve(size_type count) { members_.reserve(count); }
  void shrink_to_fit() { members_.shrink_to_fit(); }

  reference front() { return members_.front(); }
  const_reference front() const { return members_.front(); }
  reference back() { return members_.back(); }
  const_reference back() const { return members_.back(); }

  template <class K>
    requires ComparesWithKey<K>
  iterator find(const K& key) {
    return members_.begin() + static_cast<difference_type>(look_up(key).position);
  }
  template <class K>
    requires ComparesWithKey<K>
  const_iterator find(const K& key) const {
    return members_.begin() + static_cast<difference_type>(look_up(key).position);
  }

  template <class K>
  size_type count(const K& key) const {
    return find(key) == end() ? 0 : 1;
  }
  template <class K>
  bool contains(const K& key) const {
    return find(key) != end();
  }

  template <class K>
  T& at(const K& key) {
    const auto found = find(key);
    if (found == end()) throw std::out_of_range("key not found");
    return found->second;
  }
  template <class K>
  const T& at(const K& key) const {
    const auto found = find(key);
    if (found == end()) throw std::out_of_range("key not found");
    return found->second;
  }

  // The value of `key`, appended as a default value when the key is absent.
  template <class K>
  T& operator[](K&& key) {
    return emplace(std::forward<K>(key), T{}).first->second;
  }

  // Appends a member made of `key` and a value made of `arguments` unless the key is present;
  // either way, the member under the key and whether it was appended.
  template <class K, class... Arguments>
  std::pair<iterator, bool> emplace(K&& key, Arguments&&... arguments) {
    const Lookup found = look_up(key);
    if (found.position != members_.size())
      return {members_.begin() + static_cast<difference_type>(found.position), false};
    members_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                          std::forward_as_tuple(std::forward<Arguments>(arguments)...));
    index_new_member(found);
    return {std::prev(members_.end()), true};
  }

  std::pair<iterator, bool> insert(const value_type& member) { return emplace(member.first, member.second); }
  std::pair<iterator, bool> insert(value_type&& member) { return emplace(std::move(member.first), std::move(member.second)); }
  template <std::input_iterator Iterator>
  void insert(Iterator first, Iterator last) {
    for (; first != last; ++first) insert(*first);
  }

  // Appends without looking for the key: for callers that know it is new.
  template <class... Arguments>
  reference emplace_back(Arguments&&... arguments) {
    members_.emplace_back(std::forward<Arguments>(arguments)...);
    index_appended_member();
    return members_.back();
  }
  void push_back(const value_type& member) {
    members_.push_back(member);
    index_appended_member();
  }
  void push_back(value_type&& member) {
    members_.push_back(std::move(member));
    index_appended_member();
  }
  // Drops the index: members are popped from the back to tear an object down or cut it short,
  // which would otherwise hash every key once more. Lookups that follow scan, and build the index
  // again when they add up.
  void pop_back() noexcept {
    drop_index();
    members_.pop_back();
  }

  iterator erase(const_iterator position) { return erase(position, std::next(position)); }
  iterator erase(const_iterator first, const_iterator last) {
    const auto from = static_cast<size_type>(first - members_.cbegin());
    const auto count = static_cast<size_type>(last - first);
    MemberIndex* index = index_.load(std::memory_order_relaxed);
    if (index && count > 0) {
      if (index->holds_repeated_keys()) {
        // A later member under an erased key would become the key's: the next lookups scan,
        // and build the index afresh when they are many.
        drop_index();
        index = nullptr;
      } else if constexpr (Indexable) {
        for (size_type at = from; at < from + count; ++at) index->remove(member_key_hash(members_[at].first), at);
      }
    }
    const iterator after = members_.erase(first, last);
    if (index && count > 0 && after != members_.end()) index->close_gap(from, count);
    return after;
  }
  template <class K>
    requires ComparesWithKey<K> && (!std::is_convertible_v<const K&, const_iterator>)
  size_type erase(const K& key) {
    const auto found = find(key);
    if (found == end()) return 0;
    erase(found);
    return 1;
  }

  void clear() noexcept {
    drop_index();
    members_.clear();
  }
  void swap(OrderedMembers& other) noexcept {
    members_.swap(other.members_);
    MemberIndex* index = index_.load(std::memory_order_relaxed);
    index_.store(other.index_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    other.index_.store(index, std::memory_order_relaxed);
    const size_type scanned = scanned_.load(std::memory_order_relaxed);
    scanned_.store(other.scanned_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    other.scanned_.store(scanned, std::memory_order_relaxed);
  }
  friend void swap(OrderedMembers& left, OrderedMembers& right) noexcept { left.swap(right); }

  friend bool operator==(const OrderedMembers& left, const OrderedMembers& right) { return left.members_ == right.members_; }
  friend auto operator<=>(const OrderedMembers& left, const OrderedMembers& right) {
    return left.members_ <=> right.members_;
  }

  // Whether lookups currently go through an index (for tests and measurements).
  bool indexed() const noexcept { return index_.load(std::memory_order_acquire) != nullptr; }

 private:
  // Keys that are text can be indexed; a lookup by a text key goes through the index.
  static constexpr bool Indexable = std::is_convertible_v<const Key&, std::string_view>;
  template <class K>
  static constexpr bool HashedAs = Indexable && std::is_convertible_v<const K&, std::string_view>;

  // Where a lookup found the key (size() when absent), and the key's hash when the index was
  // asked, for the member that may be appended under it.
  struct Lookup {
    size_type position;
    std::uint64_t hash;
    bool hashed;
  };

  template <class K>
  Lookup look_up(const K& key) const {
    if constexpr (HashedAs<K>) {
      if (const MemberIndex* index = index_for_lookup()) {
        const std::string_view text(key);
        const std::uint64_t hash = member_key_hash(text);
        const size_t found = index->find(text, hash, key_at());
        return {found == MemberIndex::NONE ? members_.size() : found, hash, true};
      }
    }
    size_type position = 0;
    while (position < members_.size() && !(members_[position].first == key)) ++position;
    if constexpr (Indexable) {
      if (members_.size() > INDEX_FROM) {
        // Not an atomic sum: two lookups on two threads may count once, which only delays the index.
        const size_type compared = position + (position < members_.size() ? 1 : 0);
        scanned_.store(scanned_.load(std::memory_order_relaxed) + compared, std::memory_order_relaxed);
      }
    }
    return {position, 0, false};
  }

  auto key_at() const noexcept {
    return [this](size_t position) -> const Key& { return members_[position].first; };
  }

  const MemberIndex* index_for_lookup() const noexcept {
    MemberIndex* index = index_.load(std::memory_order_acquire);
    if (index != nullptr || members_.size() <= INDEX_FROM || members_.size() > MemberIndex::MOST_MEMBERS ||
        scanned_.load(std::memory_order_relaxed) < 2 * members_.size())
      return index;
    std::unique_ptr<MemberIndex> built;
    try {
      built = std::make_unique<MemberIndex>(members_.size());
      for (size_type at = 0; at < members_.size(); ++at) {
        const std::string_view key(members_[at].first);
        built->add_unless_present(key, member_key_hash(key), at, key_at());
      }
    } catch (...) {
      // No memory for it: scan, and try again after as many scans.
      scanned_.store(0, std::memory_order_relaxed);
      return nullptr;
    }
    // Another lookup on another thread may have built one first: that one serves.
    if (index_.compare_exchange_strong(index, built.get(), std::memory_order_acq_rel, std::memory_order_acquire))
      return built.release();
    return index;
  }

  // After `emplace` appended a member its lookup did not find.
  void index_new_member(const Lookup& lookup) noexcept {
    MemberIndex* index = index_.load(std::memory_order_relaxed);
    if (index == nullptr) return;
    if constexpr (Indexable) {
      try {
        if (members_.size() > MemberIndex::MOST_MEMBERS) throw std::length_error("too many members to index");
        const std::uint64_t hash = lookup.hashed ? lookup.hash : member_key_hash(members_.back().first);
        index->add(hash, members_.size() - 1);
        return;
      } catch (...) {
      }
    }
    drop_index();
  }

  // After a member was appended without a lookup: its key may repeat an earlier member's.
  void index_appended_member() noexcept {
    MemberIndex* index = index_.load(std::memory_order_relaxed);
    if (index == nullptr) return;
    if constexpr (Indexable) {
      try {
        if (members_.size() > MemberIndex::MOST_MEMBERS) throw std::length_error("too many members to index");
        const std::string_view key(members_.back().first);
        index->add_unless_present(key, member_key_hash(key), members_.size() - 1, key_at());
        return;
      } catch (...) {
      }
    }
    drop_index();
  }

  void drop_index() noexcept {
    delete index_.exchange(nullptr, std::memory_order_acq_rel);
    scanned_.store(0, std::memory_order_relaxed);
  }

  Storage members_;
  // Built by lookups, which may run on several threads on an object no one changes.
  mutable std::atomic<MemberIndex*> index_{nullptr};
  // Members compared by scans since the object last had an index.
  mutable std::atomic<size_type> scanned_{0};
};

}  // namespace sorvane::json_members
