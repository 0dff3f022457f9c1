/*
 * Gets pages straight from the kernel and builds a lock on one futex word: without contention,
 * locking and unlocking are single atomic operations with no system call.
 */
#include "memory.hpp"

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

void *mapPages(std::size_t bytes) {
  void *pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return pages == MAP_FAILED ? nullptr : pages;
}

void *growPages(void *pages, std::size_t oldBytes, std::size_t bytes) {
  // Nothing mapped yet: `oldBytes` is ignored.
  if (pages == nullptr)
    return mapPages(bytes);
  void *grown = mremap(pages, oldBytes, bytes, MREMAP_MAYMOVE);
  return grown == MAP_FAILED ? nullptr : grown;
}

void unmapPages(void *pages, std::size_t bytes) {
  if (pages != nullptr)
    munmap(pages, bytes);
}

namespace {

constexpr int FREE = 0;
constexpr int LOCKED = 1;
constexpr int WAITED_FOR = 2;

// The kernel sleeps only if the word still holds `value`, so an unlock just before the call is not
// missed.
void waitWhile(std::atomic<int> &word, int value) {
  syscall(SYS_futex, reinterpret_cast<int *>(&word), FUTEX_WAIT_PRIVATE, value,
          nullptr, nullptr, 0);
}

void wakeOne(std::atomic<int> &word) {
  syscall(SYS_futex, reinterpret_cast<int *>(&word), FUTEX_WAKE_PRIVATE, 1,
          nullptr, nullptr, 0);
}

} // namespace

void Mutex::lock() noexcept {
  int expected = FREE;
  if (state_.compare_exchange_strong(expected, LOCKED,
                                     std::memory_order_acquire))
    return;
  // The failed exchange left the state seen in `expected`; FREE from this one means the lock is
  // now ours.
  if (expected != WAITED_FOR)
    expected = state_.exchange(WAITED_FOR, std::memory_order_acquire);
  while (expected != FREE) {
    waitWhile(state_, WAITED_FOR);
    // Taken as WAITED_FOR, since others may still sleep: our unlock must wake one.
    expected = state_.exchange(WAITED_FOR, std::memory_order_acquire);
  }
}

void Mutex::unlock() noexcept {
  if (state_.exchange(FREE, std::memory_order_release) == WAITED_FOR)
    wakeOne(state_);
}
