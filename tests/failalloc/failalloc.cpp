// failalloc.so: preloaded into a program by the fault tests, makes one of
// its allocations fail as if memory had run out. It replaces malloc, calloc
// and realloc and counts their calls from start-up; the environment says
// what to do:
//   LUAHOSTS_FAIL_AT=N           fail the Nth call (counting from 1)
//   LUAHOSTS_FAIL_MODE=persistent  and every call after it; without it
//                                the Nth call alone fails ("transient")
//   LUAHOSTS_COUNT_TO=FILE       at exit, write the number of calls to FILE
// A failed call returns no memory and sets errno to ENOMEM.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

// glibc's own allocator, which the replacements call on.
extern "C" void *__libc_malloc(std::size_t size);
extern "C" void *__libc_calloc(std::size_t count, std::size_t size);
extern "C" void *__libc_realloc(void *block, std::size_t size);

namespace {

unsigned long calls = 0;
unsigned long failAt = 0; // 0: fail none
bool persistent = false;
const char *countFile = nullptr;

// Read before main, once the environment is there; the few allocations of
// the dynamic loader before it are neither counted nor failed.
[[gnu::constructor(101)]] void readSettings() {
  if (const char *at = std::getenv("LUAHOSTS_FAIL_AT"))
    failAt = std::strtoul(at, nullptr, 10);
  if (const char *mode = std::getenv("LUAHOSTS_FAIL_MODE"))
    persistent = std::strcmp(mode, "persistent") == 0;
  countFile = std::getenv("LUAHOSTS_COUNT_TO");
  calls = 0;
}

// Writes the count with the system calls alone: stdio would allocate.
[[gnu::destructor]] void writeCount() {
  if (countFile == nullptr)
    return;
  char digits[24];
  std::size_t at = sizeof digits;
  unsigned long n = calls;
  do {
    digits[--at] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  const int fd = open(countFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0)
    return;
  [[maybe_unused]] const ssize_t written =
      write(fd, digits + at, sizeof digits - at);
  close(fd);
}

// Counts the call; true when it must fail.
bool fails() {
  ++calls;
  if (failAt == 0 || calls < failAt || (calls > failAt && !persistent))
    return false;
  errno = ENOMEM;
  return true;
}

} // namespace

extern "C" void *malloc(std::size_t size) {
  return fails() ? nullptr : __libc_malloc(size);
}

extern "C" void *calloc(std::size_t count, std::size_t size) {
  return fails() ? nullptr : __libc_calloc(count, size);
}

extern "C" void *realloc(void *block, std::size_t size) {
  return fails() ? nullptr : __libc_realloc(block, size);
}
