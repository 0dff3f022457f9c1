// The tracer's own memory, taken from the kernel: the program's allocator
// never sees the tracer, and the C library of the tracer's namespace, whose
// per-thread data is not set up in the program's threads, is not asked.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

// Zeroed pages of at least `bytes`; null when there are none.
void *mapPages(std::size_t bytes);

// The pages grown, or moved to grow, to `bytes`, keeping what they held;
// null when they cannot grow, and then the old ones are as they were.
void *growPages(void *pages, std::size_t oldBytes, std::size_t bytes);

void unmapPages(void *pages, std::size_t bytes);

// A lock that waits in the kernel: held across a write that may block, as
// one to a pipe that is full.
class Mutex {
public:
  void lock() noexcept;
  void unlock() noexcept;

private:
  std::atomic<int> state_{0}; // free, locked, locked with waiters
};

// A lock that waits by yielding: held only for a few memory operations,
// never across a call into the program or the library.
class SpinLock {
public:
  void lock() noexcept {
    while (locked_.exchange(true, std::memory_order_acquire))
      while (locked_.load(std::memory_order_relaxed))
        std::this_thread::yield();
  }
  void unlock() noexcept { locked_.store(false, std::memory_order_release); }

private:
  std::atomic<bool> locked_{false};
};
