// failread.so: preloaded into a program by a test, makes its standard input
// fail as a device fails, with EIO, from a given read on. It replaces fgets
// and counts its calls on stdin from start-up; the environment says when:
//   LUAHOSTS_FAIL_READ_AT=N   the Nth call fails, and every call after it
// At the Nth call, what stdin still holds in its buffer is dropped and its
// descriptor becomes the master side of a pseudo-terminal whose other side
// has been closed, which the system reads as EIO. fgets then fails as on
// any device that fails: it returns nothing, sets the stream's error flag
// and leaves EIO in errno.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Fgets = char *(*)(char *, int, std::FILE *);

Fgets nextFgets = nullptr; // the C library's, or an interposer's before it
unsigned long calls = 0;
unsigned long failAt = 0; // 0: fail none

[[gnu::constructor]] void readSettings() {
  nextFgets = reinterpret_cast<Fgets>(dlsym(RTLD_NEXT, "fgets"));
  if (const char *at = std::getenv("LUAHOSTS_FAIL_READ_AT"))
    failAt = std::strtoul(at, nullptr, 10);
}

// Ends the program when the failure cannot be set up: the test sees why.
[[noreturn]] void cannot(const char *what) {
  constexpr char PREFIX[] = "failread: cannot ";
  [[maybe_unused]] ssize_t written = write(2, PREFIX, sizeof PREFIX - 1);
  written = write(2, what, std::strlen(what));
  written = write(2, "\n", 1);
  _exit(125);
}

void breakStandardInput() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
    cannot("open a pseudo-terminal");
  char slaveName[64];
  if (ptsname_r(master, slaveName, sizeof slaveName) != 0)
    cannot("name the pseudo-terminal's slave");
  const int slave = open(slaveName, O_RDWR | O_NOCTTY);
  if (slave < 0 || close(slave) != 0 || dup2(master, 0) != 0 ||
      close(master) != 0)
    cannot("put the pseudo-terminal in place of standard input");
  __fpurge(stdin);
}

} // namespace

extern "C" char *fgets(char *buffer, int size, std::FILE *stream) {
  if (stream == stdin && failAt != 0 && ++calls == failAt)
    breakStandardInput();
  return nextFgets(buffer, size, stream);
}
