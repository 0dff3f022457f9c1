// launch: runs a program with our standard streams and environment, and
// reports on descriptor 3 how long it ran, its peak resident memory and how
// it ended: "<seconds> <peak KiB> <exit status or 128 + signal>\n".
//
// At exec the kernel counts the memory of the process that forked the
// program towards the program's peak. Whoever measures may be large (the
// benchmarks hold their inputs), so the program is started from here, a
// process smaller than any program measured.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <cstdio>

extern char **environ;

namespace {

constexpr int REPORT_FD = 3;

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fputs("usage: launch PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, REPORT_FD);
  const double start = now();
  pid_t pid = 0;
  const int spawnError =
      posix_spawn(&pid, argv[1], &actions, nullptr, argv + 1, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawnError != 0) {
    std::fprintf(stderr, "launch: cannot run %s\n", argv[1]);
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
