// luahosts-trace: runs a program with the tracer of the C API, whose
// auditor the dynamic linker loads before the program (LD_AUDIT): see
// luahosts-trace(1). Like env(1), it ends with 125 when it cannot set the
// trace up, 126 when the program cannot be run and 127 when it is not
// found; otherwise with the program's own status, or by its signal.
//
// A trace into a file is written by the program into the file mapped in
// memory, so luahosts-trace stays beside the program, as its parent, to cut
// the file to its lines once the program has ended, however it ended. A
// trace to standard error, or to a file that cannot be mapped, needs no
// one beside the program: luahosts-trace becomes it. With -l or --check
// the auditor names each call's site by a token that only the object's
// file can resolve: it writes into a temporary file, and luahosts-trace,
// beside the program, copies the lines to where they belong once the
// program has ended, each site resolved, and ends with CHECK_STATUS if one
// of them reported an error.
#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "control.hpp"
#include "records.hpp"
#include "resolve.hpp"
#include "variables.hpp"

// What the tracer's auditor looks for to know luahosts-trace itself, which
// adds nothing to the trace of the program that it runs.
extern "C" [[gnu::used]] void luahosts_trace_launcher() {}

namespace {

constexpr char NAME[] = "luahosts-trace";
constexpr int USAGE_STATUS = 2;
constexpr int SETUP_STATUS = 125;
constexpr int CANNOT_RUN_STATUS = 126;
constexpr int NOT_FOUND_STATUS = 127;

// Where the auditor is, from the directory of this program: the same in
// the build tree and in the installed one.
constexpr char AUDITOR_FROM_PROGRAM[] = TRACE_AUDITOR_FROM_PROGRAM;
// The directory of the libraries of this CPU under a prefix, where the
// auditor's directory lies, as the dynamic linker's $LIB names it: the
// linker of a program of another CPU finds the auditor of its own CPU
// there, if one is installed.
constexpr char LIBRARY_DIR[] = TRACE_LIBRARY_DIR;

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: %s [-m] [-l] [--check] [-o FILE] [-s BYTES] "
               "[-n VALUES] PROGRAM [ARGUMENT...]\n",
               NAME);
  std::exit(USAGE_STATUS);
}

[[noreturn]] void fail(int status, const char *what, const std::string &path) {
  std::fprintf(stderr, "%s: %s %s: %s\n", NAME, what, path.c_str(),
               std::strerror(errno));
  std::exit(status);
}

void setVariable(const char *name, const std::string &value) {
  if (setenv(name, value.c_str(), 1) != 0)
    fail(SETUP_STATUS, "cannot set", name);
}

std::string directoryOf(const std::string &path) {
  return path.substr(0, path.rfind('/') + 1);
}

std::string ownPath() {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length < 0)
    fail(SETUP_STATUS, "cannot find", "/proc/self/exe");
  return {self, static_cast<std::size_t>(length)};
}

// The auditor, as LD_AUDIT names it: through $LIB where it lies in the
// libraries' directory of this CPU.
std::string auditorEntry() {
  const std::string given = directoryOf(ownPath()) + AUDITOR_FROM_PROGRAM;
  char resolved[PATH_MAX];
  if (access(given.c_str(), R_OK) != 0 ||
      realpath(given.c_str(), resolved) == nullptr)
    fail(SETUP_STATUS, "cannot find its auditor", given);
  const std::string path = resolved;
  const std::string libraries = std::string("/") + LIBRARY_DIR + "/";
  const std::size_t at = path.rfind(libraries);
  if (*LIBRARY_DIR == '\0' || at == std::string::npos)
    return path;
  return path.substr(0, at) + "/$LIB/" + path.substr(at + libraries.size());
}

// Whether the program runs under a tracer already: a tracer that a tracer
// runs leaves the trace as it is, and the program is traced once.
bool alreadyTraced() {
  const char *audit = std::getenv("LD_AUDIT");
  if (audit == nullptr || std::getenv(TRACE_PID_VARIABLE) == nullptr)
    return false;
  const std::string_view entries = audit;
  const std::string_view name = AUDITOR_FILE_NAME;
  for (std::size_t start = 0; start <= entries.size();) {
    std::size_t end = entries.find_first_of(": ", start);
    if (end == std::string_view::npos)
      end = entries.size();
    const std::string_view entry = entries.substr(start, end - start);
    if (entry.size() >= name.size() &&
        entry.substr(entry.size() - name.size()) == name)
      return true;
    start = end + 1;
  }
  return false;
}

// The auditor goes before any that the caller asked for.
void addAuditor(const std::string &auditor) {
  const char *others = std::getenv("LD_AUDIT");
  setVariable("LD_AUDIT", others != nullptr && *others != '\0'
                              ? auditor + ":" + others
                              : auditor);
}

std::string absolute(const std::string &path) {
  if (!path.empty() && path[0] == '/')
    return path;
  char here[PATH_MAX];
  if (getcwd(here, sizeof here) == nullptr)
    fail(SETUP_STATUS, "cannot find", path);
  return std::string(here) + "/" + path;
}

// ---- What the tracer cannot trace, said before the program runs

// The program's file as execvp finds it; empty where it finds none.
std::string programFile(const char *program) {
  if (std::strchr(program, '/') != nullptr)
    return program;
  const char *path = std::getenv("PATH");
  const std::string_view directories = path != nullptr ? path : "/bin:/usr/bin";
  for (std::size_t start = 0; start <= directories.size();) {
    std::size_t end = directories.find(':', start);
    if (end == std::string_view::npos)
      end = directories.size();
    std::string candidate(directories.substr(start, end - start));
    candidate = (candidate.empty() ? "." : candidate) + "/" + program;
    struct stat status;
    if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return {};
}

// The interpreter that the file names in its first line, for a script.
std::string scriptInterpreter(const std::string &file) {
  std::FILE *stream = std::fopen(file.c_str(), "r");
  if (stream == nullptr)
    return {};
  char line[PATH_MAX + 3] = {};
  const bool read = std::fgets(line, sizeof line, stream) != nullptr;
  std::fclose(stream);
  if (!read || line[0] != '#' || line[1] != '!')
    return {};
  const char *start = line + 2;
  while (*start == ' ' || *start == '\t')
    start++;
  return std::string(start, std::strcspn(start, " \t\n"));
}

// Whether the ELF file of this class has a program header that names the
// dynamic linker that starts it; false where it cannot be read.
template <typename Header, typename Segment>
bool namesInterpreter(int fd, bool &readable) {
  Header header;
  readable = pread(fd, &header, sizeof header, 0) == sizeof header;
  for (unsigned i = 0; readable && i < header.e_phnum; i++) {
    Segment segment;
    const auto at = static_cast<off_t>(header.e_phoff + i * sizeof segment);
    readable = pread(fd, &segment, sizeof segment, at) == sizeof segment;
    if (readable && segment.p_type == PT_INTERP)
      return true;
  }
  return false;
}

// Whether the file is an ELF program that no dynamic linker starts.
bool isStatic(const std::string &file) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  unsigned char ident[EI_NIDENT] = {};
  bool readable = pread(fd, ident, sizeof ident, 0) == EI_NIDENT &&
                  std::memcmp(ident, ELFMAG, SELFMAG) == 0;
  bool interpreted = false;
  if (readable && ident[EI_CLASS] == ELFCLASS64)
    interpreted = namesInterpreter<Elf64_Ehdr, Elf64_Phdr>(fd, readable);
  else if (readable && ident[EI_CLASS] == ELFCLASS32)
    interpreted = namesInterpreter<Elf32_Ehdr, Elf32_Phdr>(fd, readable);
  else
    readable = false;
  close(fd);
  return readable && !interpreted;
}

// What makes the kernel run the file with other privileges than the
// caller's, for which the dynamic linker ignores LD_AUDIT; null for none.
const char *privileges(const std::string &file) {
  struct stat status;
  struct statvfs filesystem;
  if (stat(file.c_str(), &status) != 0 ||
      (statvfs(file.c_str(), &filesystem) == 0 &&
       (filesystem.f_flag & ST_NOSUID) != 0))
    return nullptr;
  if ((status.st_mode & S_ISUID) != 0 && status.st_uid != geteuid())
    return "set-user-ID";
  if ((status.st_mode & S_ISGID) != 0 && (status.st_mode & S_IXGRP) != 0 &&
      status.st_gid != getegid())
    return "set-group-ID";
  // Capabilities only change the privileges of a caller that is not root.
  if (geteuid() != 0 &&
      getxattr(file.c_str(), "security.capability", nullptr, 0) > 0)
    return "given capabilities";
  return nullptr;
}

// The notice that the program cannot be traced at all, or "".
std::string untraceable(const char *program) {
  std::string file = programFile(program);
  if (file.empty())
    return {};
  const std::string interpreter = scriptInterpreter(file);
  const std::string runs = interpreter.empty() ? file : interpreter;
  const std::string prefix = std::string(NAME) + ": " + runs + " ";
  if (const char *how = privileges(runs))
    return prefix + "is " + how +
           ": the dynamic linker ignores LD_AUDIT for it, so none of its "
           "calls of the C API can be traced\n";
  if (isStatic(runs))
    return prefix + "is linked statically: no dynamic linker loads the "
                    "tracer into it, so none of its calls of the C API can be "
                    "traced\n";
  return {};
}

void writeAll(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return;
    done += static_cast<std::size_t>(written);
  }
}

// ---- The trace file

// The way to one of this process's files for the processes of the program,
// which open it through /proc.
std::string descriptorPath(int fd) {
  return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
}

struct TraceFile {
  std::string path; // absolute; empty for standard error
  bool mapped = false;
  TraceControl *control = nullptr;
  int controlFd = -1;
};

// The memory shared with the program's processes, for a file that can be
// reserved ahead; none where it cannot, or no /proc gives the way to it.
TraceControl *makeControl(int fd, const std::string &notice, int &controlFd) {
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      fallocate(fd, 0, 0, 4096) != 0 || ftruncate(fd, 0) != 0 ||
      access("/proc/self/fd", R_OK) != 0)
    return nullptr;
  controlFd = memfd_create("luahosts-trace", 0);
  if (controlFd < 0 || ftruncate(controlFd, sizeof(TraceControl)) != 0)
    return nullptr;
  void *shared = mmap(nullptr, sizeof(TraceControl), PROT_READ | PROT_WRITE,
                      MAP_SHARED, controlFd, 0);
  if (shared == MAP_FAILED)
    return nullptr;
  auto *control = new (shared) TraceControl{};
  control->magic = CONTROL_MAGIC;
  control->tracer = getpid();
  control->device = status.st_dev;
  control->inode = status.st_ino;
  control->end = notice.size();
  control->size = notice.size();
  control->lost = NOTHING_LOST;
  return control;
}

// Empties the trace file, or makes it; another file than a regular one (a
// pipe, a device) is written as it is.
int openTraceFile(const char *given, bool &regular) {
  struct stat status;
  regular = stat(given, &status) != 0 || S_ISREG(status.st_mode);
  const int fd = open(
      given, O_WRONLY | O_CLOEXEC | (regular ? O_CREAT | O_TRUNC : O_APPEND),
      0644);
  if (fd < 0)
    fail(SETUP_STATUS, "cannot open", given);
  return fd;
}

// The trace file, opened, with the notice written into it.
TraceFile startTraceFile(const char *given, const std::string &notice) {
  TraceFile trace{absolute(given)};
  bool regular = false;
  const int fd = openTraceFile(given, regular);
  if (regular) {
    char resolved[PATH_MAX];
    if (realpath(given, resolved) == nullptr)
      fail(SETUP_STATUS, "cannot find", given);
    trace.path = resolved;
    trace.control = makeControl(fd, notice, trace.controlFd);
    trace.mapped = trace.control != nullptr;
  }
  writeAll(fd, notice);
  close(fd);
  return trace;
}

// ---- A trace whose sites are resolved once the program has ended

// A descriptor of luahosts-trace's own, kept clear of the standard streams,
// which it closes as the program runs.
int aboveStandardStreams(int fd) {
  if (fd < 0 || fd > STDERR_FILENO)
    return fd;
  const int kept = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return kept;
}

struct PendingTrace {
  TraceFile file;       // what the auditor writes into
  int fd = -1;          // that file, kept open here
  std::string path;     // its name, while it has one
  std::string given;    // the destination's, or empty for standard error
  int destination = -1; // where its lines go, resolved
  int notices = -1;     // standard error, for the notice of a failure
};

std::string temporaryDirectory() {
  const char *directory = std::getenv("TMPDIR");
  return directory != nullptr && *directory != '\0' ? directory : "/tmp";
}

// The destination is opened, and given the notice, before the program
// runs, as a trace written there at once would be. The temporary file is
// named only while a process has to open it by its name: mapped, it is
// reached through this process's descriptor, and nothing of it stays
// behind whatever happens.
PendingTrace startPendingTrace(const char *given, const std::string &notice) {
  PendingTrace pending;
  pending.notices = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (given != nullptr) {
    bool regular = false;
    pending.given = given;
    pending.destination = aboveStandardStreams(openTraceFile(given, regular));
  } else {
    pending.destination = pending.notices;
  }
  writeAll(pending.destination, notice);
  const std::string directory = temporaryDirectory();
  std::string path = directory + "/" + NAME + ".XXXXXX";
  pending.fd = aboveStandardStreams(mkostemp(path.data(), O_CLOEXEC));
  if (pending.fd < 0)
    fail(SETUP_STATUS, "cannot make a file in", directory);
  pending.file.control = makeControl(pending.fd, "", pending.file.controlFd);
  pending.file.mapped = pending.file.control != nullptr;
  if (pending.file.mapped) {
    unlink(path.c_str());
    pending.file.path = descriptorPath(pending.fd);
  } else {
    pending.file.path = path;
    pending.path = path;
  }
  return pending;
}

// Copies the first `size` bytes of the file to OUT, a piece at a time,
// each whole line resolved; returns whether one reported an error.
bool copyLines(int fd, std::uint64_t size, std::FILE *out) {
  constexpr std::size_t PIECE = std::size_t{1} << 20;
  Sites sites;
  bool error = false;
  std::string lines;
  std::string piece(PIECE, '\0');
  for (std::uint64_t at = 0; at < size;) {
    const std::size_t want =
        static_cast<std::size_t>(size - at < PIECE ? size - at : PIECE);
    const ssize_t got = pread(fd, piece.data(), want, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    at += static_cast<std::uint64_t>(got);
    lines.append(piece, 0, static_cast<std::size_t>(got));
    const std::size_t end = lines.rfind('\n');
    if (end == std::string::npos)
      continue;
    error = copyResolved({lines.data(), end + 1}, out, sites) || error;
    lines.erase(0, end + 1);
  }
  return copyResolved(lines, out, sites) || error;
}

void noticeUnwritten(const PendingTrace &pending, int error) {
  if (pending.given.empty())
    return; // the trace was standard error: nowhere else to say it
  const std::string line = std::string(NAME) + ": cannot write the trace to " +
                           pending.given + ": " + std::strerror(error) +
                           ": the trace stops here\n";
  writeAll(pending.notices, line);
}

// The lines that the auditor wrote, resolved, to their destination;
// returns whether one of them reported an error.
bool finishPendingTrace(PendingTrace &pending) {
  std::uint64_t size = 0;
  struct stat status;
  if (pending.file.mapped)
    size = writtenEnd(*pending.file.control);
  else if (fstat(pending.fd, &status) == 0)
    size = static_cast<std::uint64_t>(status.st_size);
  if (!pending.path.empty())
    unlink(pending.path.c_str());
  std::FILE *out =
      pending.destination >= 0 ? fdopen(pending.destination, "w") : nullptr;
  if (out == nullptr)
    return false;
  bool error = false;
  try {
    error = copyLines(pending.fd, size, out);
  } catch (const std::bad_alloc &) {
    std::fclose(out);
    writeAll(pending.notices, NAME);
    writeAll(pending.notices, ": out of memory: the trace stops here\n");
    std::exit(SETUP_STATUS);
  }
  const bool written = std::fflush(out) == 0 && !std::ferror(out);
  const int reason = errno;
  std::fclose(out);
  if (!written)
    noticeUnwritten(pending, reason);
  return error;
}

// ---- Running the program

[[noreturn]] void run(char **argv) {
  execvp(argv[0], argv);
  fail(errno == ENOENT ? NOT_FOUND_STATUS : CANNOT_RUN_STATUS, "cannot run",
       argv[0]);
}

// Whether the signal came from kill(2) or the like, and not from the
// kernel: a signal of the terminal reaches the program as it reached
// luahosts-trace, and is not passed on again.
bool sentByProcess(const siginfo_t &info, pid_t program) {
  return (info.si_code == SI_USER || info.si_code == SI_QUEUE ||
          info.si_code == SI_TKILL) &&
         info.si_pid != program;
}

// Ends as the program ended: with its status, or by its signal, without a
// core file of luahosts-trace's own.
[[noreturn]] void endAs(int status) {
  if (WIFEXITED(status))
    std::exit(WEXITSTATUS(status));
  const int signal = WTERMSIG(status);
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  std::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  std::exit(128 + signal);
}

// Waits for the program, passing on the signals sent to luahosts-trace
// and stopping with it; returns how it ended.
int waitFor(pid_t program, const sigset_t &handled) {
  for (;;) {
    siginfo_t info;
    if (sigwaitinfo(&handled, &info) < 0)
      continue;
    if (info.si_signo != SIGCHLD) {
      if (sentByProcess(info, program))
        kill(program, info.si_signo);
      continue;
    }
    int status;
    while (waitpid(program, &status, WNOHANG | WUNTRACED) == program) {
      if (WIFSTOPPED(status))
        raise(SIGSTOP);
      else
        return status;
    }
  }
}

bool alive(pid_t process) {
  return process != 0 && (kill(process, 0) == 0 || errno == EPERM);
}

// Cuts the file to the lines written, unless some process still writes
// it, which then cuts it when it ends.
void finishTrace(const TraceFile &trace) {
  for (const std::atomic<pid_t> &writer : trace.control->writers)
    if (alive(writer.load()))
      return;
  const int ignored = truncate(trace.path.c_str(),
                               static_cast<off_t>(writtenEnd(*trace.control)));
  (void)ignored;
}

// Runs the program as a child, and returns how it ended.
int runBeside(char **argv, const TraceFile &trace) {
  sigset_t handled;
  sigfillset(&handled);
  sigset_t before;
  sigprocmask(SIG_BLOCK, &handled, &before);
  const pid_t program = fork();
  if (program < 0)
    fail(SETUP_STATUS, "cannot start", argv[0]);
  if (program == 0) {
    sigprocmask(SIG_SETMASK, &before, nullptr);
    close(trace.controlFd);
    setVariable(TRACE_PID_VARIABLE, std::to_string(getpid()));
    run(argv);
  }
  // Nothing of the program's streams stays open here for its readers.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++)
    close(fd);
  return waitFor(program, handled);
}

// Runs the program with its trace in a temporary file, and writes it out
// once the program has ended: with --check, a program that ended by itself
// ends with CHECK_STATUS if an error was reported.
[[noreturn]] void runResolving(char **argv, const char *traceFile,
                               const std::string &notice, bool check) {
  PendingTrace pending = startPendingTrace(traceFile, notice);
  setVariable(TRACE_FILE_VARIABLE, pending.file.path);
  if (pending.file.mapped)
    setVariable(TRACE_CONTROL_VARIABLE, descriptorPath(pending.file.controlFd));
  else
    unsetenv(TRACE_CONTROL_VARIABLE);
  const int status = runBeside(argv, pending.file);
  const bool error = finishPendingTrace(pending);
  if (check && error && WIFEXITED(status))
    std::exit(CHECK_STATUS);
  endAs(status);
}

std::string countOption(const char *value) {
  if (std::strcmp(value, UNLIMITED) == 0)
    return value;
  char *end = nullptr;
  errno = 0;
  const unsigned long long count = std::strtoull(value, &end, 10);
  if (*value < '0' || *value > '9' || *end != '\0' || errno != 0)
    usage();
  return std::to_string(count);
}

} // namespace

int main(int argc, char **argv) {
  int first = 1;
  const char *traceFile = std::getenv(TRACE_FILE_VARIABLE);
  bool sites = false;
  bool check = false;
  for (; first < argc && argv[first][0] == '-'; first++) {
    const std::string_view option = argv[first];
    if (option == "--") {
      first++;
      break;
    }
    if (option == "-m") {
      setVariable(TRACE_MARKS_VARIABLE, MARKS_SHOWN);
      continue;
    }
    if (option == "-l" || option == "--check") {
      (option == "-l" ? sites : check) = true;
      continue;
    }
    if (first + 1 == argc)
      usage();
    const char *value = argv[++first];
    if (option == "-o")
      traceFile = value;
    else if (option == "-s")
      setVariable(TRACE_STRINGS_VARIABLE, countOption(value));
    else if (option == "-n")
      setVariable(TRACE_SLOTS_VARIABLE, countOption(value));
    else
      usage();
  }
  if (first == argc)
    usage();
  char **program = argv + first;
  if (alreadyTraced())
    run(program);

  // Only this run's options: the auditor writes tokens only where they are
  // resolved.
  unsetenv(TRACE_SITES_VARIABLE);
  unsetenv(TRACE_CHECK_VARIABLE);
  if (sites)
    setVariable(TRACE_SITES_VARIABLE, SITES_SHOWN);
  if (check)
    setVariable(TRACE_CHECK_VARIABLE, CHECKS_ON);
  addAuditor(auditorEntry());
  setVariable(TRACE_IMAGES_VARIABLE, "0");
  const std::string notice = untraceable(program[0]);
  if (traceFile != nullptr && *traceFile == '\0')
    traceFile = nullptr;
  if (sites || check)
    runResolving(program, traceFile, notice, check);
  TraceFile trace;
  if (traceFile != nullptr) {
    trace = startTraceFile(traceFile, notice);
    setVariable(TRACE_FILE_VARIABLE, trace.path);
  } else {
    unsetenv(TRACE_FILE_VARIABLE);
    writeAll(STDERR_FILENO, notice);
  }
  if (trace.mapped) {
    setVariable(TRACE_CONTROL_VARIABLE, descriptorPath(trace.controlFd));
    const int status = runBeside(program, trace);
    finishTrace(trace);
    endAs(status);
  }
  unsetenv(TRACE_CONTROL_VARIABLE);
  setVariable(TRACE_PID_VARIABLE, std::to_string(getpid()));
  run(program);
}
