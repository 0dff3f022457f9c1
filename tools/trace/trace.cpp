// luahosts-trace: runs a program with the tracer of the C API, whose
// auditor the dynamic linker loads before the program (LD_AUDIT): see
// luahosts-trace(1). Like env(1), it ends with 125 when it cannot set the
// trace up, 126 when the program cannot be run and 127 when it is not
// found; otherwise the program takes its place, status and all.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "variables.hpp"

namespace {

constexpr char NAME[] = "luahosts-trace";
constexpr int USAGE_STATUS = 2;
constexpr int SETUP_STATUS = 125;
constexpr int CANNOT_RUN_STATUS = 126;
constexpr int NOT_FOUND_STATUS = 127;

// Where the auditor is, from the directory of this program: the same in
// the build tree and in the installed one.
constexpr char AUDITOR_FROM_PROGRAM[] = TRACE_AUDITOR_FROM_PROGRAM;

[[noreturn]] void usage() {
  std::fprintf(stderr, "usage: %s [-o FILE] PROGRAM [ARGUMENT...]\n", NAME);
  std::exit(USAGE_STATUS);
}

[[noreturn]] void fail(int status, const char *what, const std::string &path) {
  std::fprintf(stderr, "%s: %s %s: %s\n", NAME, what, path.c_str(),
               std::strerror(errno));
  std::exit(status);
}

std::string auditorPath() {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length < 0)
    fail(SETUP_STATUS, "cannot find", "/proc/self/exe");
  self[length] = '\0';
  std::string path = self;
  path.erase(path.rfind('/') + 1);
  path += AUDITOR_FROM_PROGRAM;
  if (access(path.c_str(), R_OK) != 0)
    fail(SETUP_STATUS, "cannot find its auditor", path);
  return path;
}

// Empties the trace file, or makes it, and gives its absolute path, which
// the program finds whatever directory it goes to.
std::string startTraceFile(const char *path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || close(fd) != 0)
    fail(SETUP_STATUS, "cannot open", path);
  char absolute[PATH_MAX];
  if (realpath(path, absolute) == nullptr)
    fail(SETUP_STATUS, "cannot find", path);
  return absolute;
}

void setVariable(const char *name, const std::string &value) {
  if (setenv(name, value.c_str(), 1) != 0)
    fail(SETUP_STATUS, "cannot set", name);
}

// The auditor goes before any that the caller asked for.
void addAuditor(const std::string &auditor) {
  const char *others = std::getenv("LD_AUDIT");
  setVariable("LD_AUDIT", others != nullptr && *others != '\0'
                              ? auditor + ":" + others
                              : auditor);
}

} // namespace

int main(int argc, char **argv) {
  int first = 1;
  const char *traceFile = std::getenv(TRACE_FILE_VARIABLE);
  for (; first < argc && argv[first][0] == '-'; first++) {
    if (std::strcmp(argv[first], "--") == 0) {
      first++;
      break;
    }
    if (std::strcmp(argv[first], "-o") != 0 || first + 1 == argc)
      usage();
    traceFile = argv[++first];
  }
  if (first == argc)
    usage();

  addAuditor(auditorPath());
  if (traceFile != nullptr && *traceFile != '\0')
    setVariable(TRACE_FILE_VARIABLE, startTraceFile(traceFile));
  setVariable(TRACE_PID_VARIABLE, std::to_string(getpid()));
  execvp(argv[first], argv + first);
  fail(errno == ENOENT ? NOT_FOUND_STATUS : CANNOT_RUN_STATUS, "cannot run",
       argv[first]);
}
