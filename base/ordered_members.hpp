#pragma once
// The members of a JSON object, kept in the order their keys were first set. A key is looked up
// by comparing it with each member's in turn: records hold few members, and order matters more
// here than lookup speed.
//
// A member is a plain (key, value) pair whose key is not const, so members move and never copy:
// when an object outgrows its storage, or a member is erased from the middle, the members are
// moved, which takes no memory and cannot throw. (A const key could only be copied, so each
// growth would deep-copy every value below the object and then tear the old copies down, the
// teardown itself taking memory.) Keys must not be changed through iterators: that would break
// the one-member-per-key rule that lookups rely on.
//
// Semantics the rest of the library relies on, as JSON objects have always had them here:
//  - setting a key that is present keeps its place (and, through operator[], replaces the value);
//    a parsed text that repeats a key keeps the first place with the last value;
//  - emplace and insert of a present key change nothing;
//  - erasing keeps the order of the others;
//  - equality and ordering compare members in order, so objects with the same members in another
//    order are different values;
//  - building from a range or a list takes the members as given, and emplace_back appends without
//    looking, for callers that know their keys are new.

#include <compare>
#include <concepts>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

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

  OrderedMembers() = default;
  explicit OrderedMembers(const allocator_type& allocator) noexcept : members_(allocator) {}
  template <std::input_iterator Iterator>
  OrderedMembers(Iterator first, Iterator last, const allocator_type& allocator = allocator_type())
      : members_(first, last, allocator) {}
  OrderedMembers(std::initializer_list<value_type> members, const allocator_type& allocator = allocator_type())
      : members_(members, allocator) {}
  OrderedMembers(const OrderedMembers&) = default;
  OrderedMembers(OrderedMembers&&) noexcept = default;
  OrderedMembers& operator=(const OrderedMembers&) = default;
  OrderedMembers& operator=(OrderedMembers&&) noexcept = default;
  ~OrderedMembers() = default;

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
    for (auto member = members_.begin(); member != members_.end(); ++member)
      if (member->first == key) return member;
    return members_.end();
  }
  template <class K>
    requires ComparesWithKey<K>
  const_iterator find(const K& key) const {
    for (auto member = members_.begin(); member != members_.end(); ++member)
      if (member->first == key) return member;
    return members_.end();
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
    if (const auto found = find(key); found != end()) return {found, false};
    members_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                          std::forward_as_tuple(std::forward<Arguments>(arguments)...));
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
    return members_.emplace_back(std::forward<Arguments>(arguments)...);
  }
  void push_back(const value_type& member) { members_.push_back(member); }
  void push_back(value_type&& member) { members_.push_back(std::move(member)); }
  void pop_back() { members_.pop_back(); }

  iterator erase(const_iterator position) { return members_.erase(position); }
  iterator erase(const_iterator first, const_iterator last) { return members_.erase(first, last); }
  template <class K>
    requires ComparesWithKey<K> && (!std::is_convertible_v<const K&, const_iterator>)
  size_type erase(const K& key) {
    const auto found = find(key);
    if (found == end()) return 0;
    members_.erase(found);
    return 1;
  }

  void clear() noexcept { members_.clear(); }
  void swap(OrderedMembers& other) noexcept { members_.swap(other.members_); }
  friend void swap(OrderedMembers& left, OrderedMembers& right) noexcept { left.swap(right); }

  friend bool operator==(const OrderedMembers& left, const OrderedMembers& right) { return left.members_ == right.members_; }
  friend auto operator<=>(const OrderedMembers& left, const OrderedMembers& right) {
    return left.members_ <=> right.members_;
  }

 private:
  Storage members_;
};

}  // namespace sorvane::json_members
