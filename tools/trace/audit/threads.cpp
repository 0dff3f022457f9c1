#include "threads.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>

#include "memory.hpp"

namespace {

// The calling thread's block. The initial-exec model keeps it in the
// static block of each thread, where reading it takes no lookup and no
// allocation.
__thread ThreadTrace *current __attribute__((tls_model("initial-exec"))) =
    nullptr;

SpinLock blocksLock;
ThreadTrace *blocks = nullptr;

std::atomic<std::uint64_t> untraced{0};

pid_t threadId() {
  return static_cast<pid_t>(syscall(SYS_gettid));
}

bool hasEnded(pid_t thread) {
  return syscall(SYS_tgkill, getpid(), thread, 0) != 0 && errno == ESRCH;
}

ThreadTrace *reuseOrMake(pid_t owner) {
  const int savedErrno = errno;
  std::lock_guard<SpinLock> hold(blocksLock);
  ThreadTrace *block = blocks;
  while (block != nullptr && (block->owner != 0 && !hasEnded(block->owner)))
    block = block->next;
  if (block == nullptr) {
    void *pages = mapPages(sizeof(ThreadTrace));
    if (pages != nullptr) {
      block = new (pages) ThreadTrace;
      block->next = blocks;
      blocks = block;
    }
  }
  if (block != nullptr) {
    block->depth = 0;
    block->busy = false;
    block->owner = owner;
    block->insideRegistry.store(nullptr);
  }
  errno = savedErrno; // the program may be about to look at its own
  return block;
}

} // namespace

ThreadTrace *currentThread() {
  if (current == nullptr)
    current = reuseOrMake(threadId());
  return current;
}

void threadForked() {
  const pid_t self = threadId();
  std::lock_guard<SpinLock> hold(blocksLock);
  for (ThreadTrace *block = blocks; block != nullptr; block = block->next) {
    block->owner = block == current ? self : 0;
    if (block != current) // its thread is in no call here
      block->insideRegistry.store(nullptr);
  }
}

std::uint64_t untracedCalls() {
  return untraced.load(std::memory_order_relaxed);
}

void countUntraced() {
  untraced.fetch_add(1, std::memory_order_relaxed);
}
