// A map from addresses to small records, in the tracer's own memory: open
// addressing, grown by doubling. Not locked: its owner locks it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "memory.hpp"

template <typename V> class PointerMap {
public:
  PointerMap() = default;
  PointerMap(const PointerMap &) = delete;
  PointerMap &operator=(const PointerMap &) = delete;

  std::size_t size() const { return used_; }

  // The record of the key; null where there is none.
  V *find(const void *key) {
    if (slots_ == nullptr)
      return nullptr;
    for (std::size_t at = start(key);; at = next(at)) {
      if (slots_[at].key == key)
        return &slots_[at].value;
      if (slots_[at].key == nullptr)
        return nullptr;
    }
  }

  // The record of the key, made if there is none; null when the map cannot
  // grow to hold it.
  V *insert(const void *key) {
    if (V *found = find(key))
      return found;
    if ((filled_ + 1) * 2 > capacity_ && !grow())
      return nullptr;
    std::size_t at = start(key);
    while (slots_[at].key != nullptr && slots_[at].key != TOMBSTONE)
      at = next(at);
    if (slots_[at].key == nullptr)
      filled_++;
    slots_[at].key = key;
    slots_[at].value = V{};
    used_++;
    return &slots_[at].value;
  }

  // Calls `visit(key, value)` for each record.
  template <typename F> void forEach(F visit) {
    for (std::size_t at = 0; at < capacity_; at++)
      if (slots_[at].key != nullptr && slots_[at].key != TOMBSTONE)
        visit(slots_[at].key, slots_[at].value);
  }

  // Removes every record for which `gone(key, value)` holds.
  template <typename F> void removeIf(F gone) {
    for (std::size_t at = 0; at < capacity_; at++) {
      Slot &slot = slots_[at];
      if (slot.key != nullptr && slot.key != TOMBSTONE &&
          gone(slot.key, slot.value)) {
        slot.key = TOMBSTONE;
        used_--;
      }
    }
  }

private:
  struct Slot {
    const void *key;
    V value;
  };

  static inline const void *const TOMBSTONE =
      reinterpret_cast<const void *>(std::uintptr_t{1});

  std::size_t start(const void *key) const {
    auto h = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key));
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 32;
    return static_cast<std::size_t>(h) & (capacity_ - 1);
  }
  std::size_t next(std::size_t at) const { return (at + 1) & (capacity_ - 1); }

  // Twice as many slots, or as many again when tombstones fill them, the
  // records moved over.
  bool grow() {
    const std::size_t capacity =
        capacity_ == 0 ? 64
                       : (used_ * 4 > capacity_ ? capacity_ * 2 : capacity_);
    auto *slots = static_cast<Slot *>(mapPages(capacity * sizeof(Slot)));
    if (slots == nullptr)
      return false;
    Slot *old = slots_;
    const std::size_t oldCapacity = capacity_;
    slots_ = slots;
    capacity_ = capacity;
    used_ = 0;
    filled_ = 0;
    for (std::size_t at = 0; at < oldCapacity; at++) {
      if (old[at].key == nullptr || old[at].key == TOMBSTONE)
        continue;
      std::size_t to = start(old[at].key);
      while (slots_[to].key != nullptr)
        to = next(to);
      slots_[to] = old[at];
      used_++;
      filled_++;
    }
    unmapPages(old, oldCapacity * sizeof(Slot));
    return true;
  }

  Slot *slots_ = nullptr;
  std::size_t capacity_ = 0; // a power of two
  std::size_t used_ = 0;     // records
  std::size_t filled_ = 0;   // records and tombstones
};
