// launch: runs a program with our standard streams and environment, and
// reports on descriptor 3 how long it ran, its peak resident memory and how
// it ended: "<seconds> <peak KiB> <exit status or 128 + signal>\n"; or, when
// it cannot run it, "launch: " and why.
//
// At exec the kernel counts the memory of the process that forked the
// program towards the program's peak. Whoever measures may be large (the
// benchmarks hold their inputs), so the program is started from here, a
// process smaller than any program measured.
//
// With FIXED_LAYOUT first, the program runs with address-space
// randomisation off. A page fault in a library maps the pages around it that
// are already in memory too, within a window of fixed alignment, so where the
// libraries lie moves the peak by up to a few hundred KiB from run to run;
// laid out the same way every time, the same run reaches the same peak.
#include <spawn.h>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char **environ;

namespace {

constexpr int REPORT_FD = 3;
// What personality() takes to report the persona without changing it.
constexpr unsigned long QUERY_PERSONA = 0xffffffff;

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// For this process and the program that it starts, which inherits it.
bool randomisationOff() {
  const int persona = personality(QUERY_PERSONA);
  return persona != -1 && personality(static_cast<unsigned long>(persona) |
                                      ADDR_NO_RANDOMIZE) != -1;
}

} // namespace

int main(int argc, char **argv) {
  const bool fixedLayout = argc > 1 && std::strcmp(argv[1], FIXED_LAYOUT) == 0;
  char **program = argv + (fixedLayout ? 2 : 1);
  if (*program == nullptr) {
    std::fputs("usage: launch [" FIXED_LAYOUT "] PROGRAM [ARGUMENT...]\n",
               stderr);
    return 2;
  }
  if (fixedLayout && !randomisationOff()) {
    dprintf(REPORT_FD,
            "launch: cannot turn address-space randomisation off: %s\n",
            std::strerror(errno));
    return 1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, REPORT_FD);
  const double start = now();
  pid_t pid = 0;
  const int spawnError =
      posix_spawn(&pid, *program, &actions, nullptr, program, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawnError != 0) {
    dprintf(REPORT_FD, "launch: cannot run %s: %s\n", *program,
            std::strerror(spawnError));
    return 1;
  }
  int wstatus = 0;
  rusage usage{};
  while (wait4(pid, &wstatus, 0, &usage) < 0)
    if (errno != EINTR)
      return 1;
  const double seconds = now() - start;
  const int status =
      WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return dprintf(REPORT_FD, "%.9f %ld %d\n", seconds, usage.ru_maxrss, status) >
                 0
             ? 0
             : 1;
}
