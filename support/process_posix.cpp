// Starting a program on a POSIX system: fork and exec, the program in a
// process group of its own, which a timeout kills whole.
#include "spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char **environ;

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string &what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// A descriptor of ours, closed with its owner. Kept at 10 or above, clear of
// the descriptors that the child is given, and closed at exec.
class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : fd_{fd} {
    if (fd_ >= 0 && fd_ < LOWEST) {
      const int high = fcntl(fd_, F_DUPFD_CLOEXEC, LOWEST);
      close(fd_);
      fd_ = high;
    }
  }
  Fd(Fd &&other) noexcept : fd_{std::exchange(other.fd_, -1)} {}
  Fd &operator=(Fd &&other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0)
      close(fd_);
  }

  int get() const { return fd_; }

private:
  static constexpr int LOWEST = 10;
  int fd_ = -1;
};

Fd openFile(const std::string &path, int flags) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0)
    fail(path);
  return Fd{fd};
}

// The writing end of a pipe that nobody reads.
Fd pipeWithoutReader() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0)
    fail("pipe");
  close(ends[0]);
  return Fd{ends[1]};
}

// The descriptor for standard input; `kept` holds RunOptions::input.
Fd inputFd(const Stream &in, const fs::path &kept) {
  switch (in.kind) {
  case Stream::Kind::Kept:
    return openFile(kept, O_RDONLY);
  case Stream::Kind::File:
    return openFile(in.path, O_RDONLY);
  case Stream::Kind::Closed:
    return Fd{};
  case Stream::Kind::ReaderGone:
    break;
  }
  throw std::invalid_argument("standard input cannot be a pipe's writing end");
}

// The descriptor for standard output or error; `kept` is where a kept
// stream goes.
Fd outputFd(const Stream &out, const fs::path &kept) {
  constexpr int flags = O_WRONLY | O_CREAT | O_TRUNC;
  switch (out.kind) {
  case Stream::Kind::Kept:
    return openFile(kept, flags);
  case Stream::Kind::File:
    return openFile(out.path, flags);
  case Stream::Kind::Closed:
    return Fd{};
  case Stream::Kind::ReaderGone:
    return pipeWithoutReader();
  }
  throw std::invalid_argument("unknown kind of stream");
}

// The strings as the null-terminated array that exec takes.
std::vector<char *> pointersTo(const std::vector<std::string> &strings) {
  std::vector<char *> pointers;
  for (const std::string &s : strings)
    pointers.push_back(const_cast<char *>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Everything the child needs, made before the fork: between fork and exec
// only async-signal-safe calls are allowed.
struct ChildSetup {
  std::vector<char *> argv;
  std::vector<char *> envp;
  const char *cwd;
  int streams[4]; // the descriptors for 0, 1, 2 and 3; -1 leaves it closed
  int streamCount;
  const rlimit *memoryLimit;
  int execErrorFd; // where the child writes errno if exec fails
};

[[noreturn]] void execChild(const ChildSetup &setup) {
  setpgid(0, 0);
  // An ignored SIGPIPE would be inherited; a program must meet a reader
  // that has gone the way it would from a shell.
  signal(SIGPIPE, SIG_DFL);
  bool ready = setup.memoryLimit == nullptr ||
               setrlimit(RLIMIT_AS, setup.memoryLimit) == 0;
  ready = ready && chdir(setup.cwd) == 0;
  for (int fd = 0; ready && fd < setup.streamCount; ++fd) {
    if (setup.streams[fd] < 0)
      close(fd);
    else
      ready = dup2(setup.streams[fd], fd) == fd;
  }
  if (ready)
    execve(setup.argv[0], setup.argv.data(), setup.envp.data());
  const int error = errno;
  [[maybe_unused]] const ssize_t written =
      write(setup.execErrorFd, &error, sizeof error);
  _exit(127);
}

// Waits for the child until the deadline, then kills it and all that it
// started. Returns whether it had to kill it.
bool waitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  const Fd pidFd{static_cast<int>(syscall(SYS_pidfd_open, pid, 0))};
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(-pid, SIGKILL);
      return true;
    }
    if (pidFd.get() >= 0) {
      pollfd ready{pidFd.get(), POLLIN, 0};
      const int polled = poll(&ready, 1, static_cast<int>(left.count()));
      if (polled > 0)
        return false;
      if (polled < 0 && errno != EINTR)
        fail("poll");
    } else { // a kernel without pidfd: look now and then
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(pid), &info,
                 WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
  }
}

} // namespace

bool underWine() {
  return false;
}

std::string textWritten(const std::string &bytes) {
  return bytes;
}

std::vector<std::string> ownEnvironment() {
  std::vector<std::string> vars;
  for (char **var = environ; *var != nullptr; ++var)
    vars.emplace_back(*var);
  return vars;
}

FileLock::FileLock(const fs::path &path)
    : handle_{open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)} {
  if (handle_ < 0)
    fail(path.string());
  while (flock(static_cast<int>(handle_), LOCK_EX) != 0) {
    if (errno != EINTR) {
      const int error = errno;
      close(static_cast<int>(handle_));
      throw std::system_error(error, std::generic_category(),
                              "cannot lock " + path.string());
    }
  }
}

FileLock::~FileLock() {
  close(static_cast<int>(handle_));
}

Outcome spawnAndWait(const std::vector<std::string> &argv,
                     const std::vector<std::string> &env,
                     const std::string &cwd, const RunOptions &options,
                     std::chrono::milliseconds timeout, const RunFiles &files) {
  std::vector<std::string> args = argv;
  if (options.ownPeak && options.fixedLayout)
    args.insert(args.begin(), LAUNCH_FIXED_LAYOUT);
  if (options.ownPeak)
    args.insert(args.begin(), LAUNCH);
  const Fd inFd = inputFd(options.in, files.in);
  const Fd outFd = outputFd(options.out, files.out);
  const Fd errFd = outputFd(options.err, files.err);
  const fs::path report = files.work.parent_path() / "report";
  const Fd reportFd =
      options.ownPeak ? openFile(report, O_WRONLY | O_CREAT) : Fd{};
  int execError[2];
  if (pipe2(execError, O_CLOEXEC) != 0)
    fail("pipe");
  const Fd execErrorRead{execError[0]};
  Fd execErrorWrite{execError[1]};
  const rlim_t limit = options.memoryLimit.value_or(RLIM_INFINITY);
  const rlimit memoryLimit{limit, limit};
  const ChildSetup setup{pointersTo(args),
                         pointersTo(env),
                         cwd.c_str(),
                         {inFd.get(), outFd.get(), errFd.get(), reportFd.get()},
                         options.ownPeak ? 4 : 3,
                         options.memoryLimit ? &memoryLimit : nullptr,
                         execErrorWrite.get()};

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0)
    execChild(setup);
  if (pid < 0)
    fail("fork");
  setpgid(pid, pid); // either of us may get there first
  execErrorWrite = Fd{};
  int childError = 0;
  if (read(execErrorRead.get(), &childError, sizeof childError) ==
      sizeof childError) {
    waitpid(pid, nullptr, 0);
    throw std::system_error(childError, std::generic_category(), args[0]);
  }

  Outcome outcome;
  outcome.timedOut = waitUntil(pid, start + timeout);
  int wstatus = 0;
  rusage usage{};
  while (wait4(pid, &wstatus, 0, &usage) < 0)
    if (errno != EINTR)
      fail("wait4");
  const std::chrono::duration<double> elapsed =
      std::chrono::steady_clock::now() - start;
  outcome.seconds = elapsed.count();
  outcome.peakKiB = usage.ru_maxrss;
  outcome.result.status =
      WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  if (options.ownPeak && !outcome.timedOut) {
    // The launcher's account of the program: "<seconds> <peak KiB>
    // <status>", or why it could not run it.
    const std::string account = fileContents(report);
    if (std::sscanf(account.c_str(), "%lf %ld %d", &outcome.seconds,
                    &outcome.peakKiB, &outcome.result.status) != 3)
      throw std::runtime_error("cannot run " + argv[0] + ": " +
                               account.substr(0, account.find('\n')));
  }
  return outcome;
}
