#include "base/member_index.hpp"

#include <bit>
#include <chrono>
#include <cstring>
#include <random>

namespace sorvane::json_members {

namespace {

struct HashKey {
  std::uint64_t k0;
  std::uint64_t k1;
};

// Drawn once per process. A machine without a source of randomness still gets a key no document
// can know beforehand: the clock and the address of a local.
HashKey draw_hash_key() noexcept {
  try {
    std::random_device device;
    const auto draw = [&device] { return std::uint64_t{device()} << 32 | device(); };
    return {draw(), draw()};
  } catch (...) {
    int local = 0;
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return {now ^ 0x9e3779b97f4a7c15ULL, reinterpret_cast<std::uintptr_t>(&local) * 0xff51afd7ed558ccdULL};
  }
}

const HashKey& hash_key() noexcept {
  static const HashKey key = draw_hash_key();
  return key;
}

std::uint64_t load_little_endian(const char* bytes) noexcept {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() noexcept {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void absorb(std::uint64_t word) noexcept {
    v3 ^= word;
    round();
    v0 ^= word;
  }
};

}  // namespace

// SipHash-1-3: one round per word and three to finish, as the host's own str hash uses.
std::uint64_t member_key_hash(std::string_view key) noexcept {
  const HashKey& secret = hash_key();
  SipState state{secret.k0 ^ 0x736f6d6570736575ULL, secret.k1 ^ 0x646f72616e646f6dULL,
                 secret.k0 ^ 0x6c7967656e657261ULL, secret.k1 ^ 0x7465646279746573ULL};
  const char* at = key.data();
  size_t left = key.size();
  for (; left >= 8; at += 8, left -= 8) state.absorb(load_little_endian(at));
  std::uint64_t last = static_cast<std::uint64_t>(key.size()) << 56;
  for (size_t i = 0; i < left; ++i) last |= std::uint64_t{static_cast<unsigned char>(at[i])} << (8 * i);
  state.absorb(last);
  state.v2 ^= 0xff;
  state.round();
  state.round();
  state.round();
  return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

MemberIndex::MemberIndex(size_t members) : slots_(slots_for(members)), mask_(slots_.size() - 1) {}

size_t MemberIndex::slots_for(size_t members) noexcept {
  // At most three slots in four taken, so that probe runs stay short.
  size_t slots = MIN_SLOTS;
  while (slots / 4 * 3 < members) slots *= 2;
  return slots;
}

void MemberIndex::place(Slot slot) noexcept {
  size_t at = slot.hash & mask_;
  while (slots_[at].position != 0) at = (at + 1) & mask_;
  slots_[at] = slot;
}

void MemberIndex::make_room_for_one() {
  if (count_ + 1 <= slots_.size() / 4 * 3) return;
  // Grown from the hashes kept in the slots: no key is read or hashed again.
  std::vector<Slot> larger(slots_.size() * 2);
  larger.swap(slots_);
  mask_ = slots_.size() - 1;
  for (const Slot& slot : larger)
    if (slot.position != 0) place(slot);
}

void MemberIndex::add(std::uint64_t hash, size_t position) {
  make_room_for_one();
  place(Slot{static_cast<std::uint32_t>(position + 1), fold(hash)});
  ++count_;
}

void MemberIndex::remove(std::uint64_t hash, size_t position) noexcept {
  const std::uint32_t stored = static_cast<std::uint32_t>(position + 1);
  size_t hole = fold(hash) & mask_;
  while (slots_[hole].position != stored) {
    if (slots_[hole].position == 0) return;  // the index holds another member under this key
    hole = (hole + 1) & mask_;
  }
  // Later slots of the run move back into the hole when that brings them no further from
  // their home slot, so that every slot stays reachable from its home without a gap.
  for (size_t next = (hole + 1) & mask_; slots_[next].position != 0; next = (next + 1) & mask_) {
    const size_t home = slots_[next].hash & mask_;
    if (((next - home) & mask_) >= ((next - hole) & mask_)) {
      slots_[hole] = slots_[next];
      hole = next;
    }
  }
  slots_[hole] = Slot{};
  --count_;
}

void MemberIndex::close_gap(size_t first, size_t count) noexcept {
  // Stored positions count from 1: those past the erased run are above first + count.
  const std::uint64_t last_erased = first + count;
  for (Slot& slot : slots_)
    if (slot.position > last_erased) slot.position -= static_cast<std::uint32_t>(count);
}

}  // namespace sorvane::json_members
