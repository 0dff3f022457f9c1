#include "output.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "control.hpp"
#include "memory.hpp"
#include "variables.hpp"

namespace {

Options currentOptions{DEFAULT_STRING_BYTES, DEFAULT_STACK_SLOTS, false, false,
                       false};

bool variableIs(const char *name, const char *on) {
  const char *value = std::getenv(name);
  return value != nullptr && std::strcmp(value, on) == 0;
}

// The trace's own descriptors are kept clear of those that programs expect
// to get from open(2), the lowest free ones.
constexpr int TRACE_FD_FLOOR = 100;

// How a file is known again: a descriptor that the program closed and
// whose number it reused names another.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Identity &) const = default;
};

bool identify(int fd, Identity &identity) {
  struct stat status;
  if (fstat(fd, &status) != 0)
    return false;
  identity = {status.st_dev, status.st_ino};
  return true;
}

enum class Mode { None, Written, Mapped };
Mode mode = Mode::None;
// The trace could not be written: nothing more is.
std::atomic<bool> stopped{false};

const char *tracePath = nullptr; // null for standard error
bool tracedProgram = true;
bool launcherImage = false;
pid_t processId = 0;
char prefix[24] = ""; // "[PID] " in a process other than the traced one
std::size_t prefixLength = 0;
std::atomic<bool> markPending{false}; // the image's first line is to come

// Standard error as the image found it, where a notice goes: only while
// descriptor 2 still names it.
Identity standardError;
bool hasStandardError = false;

// Written mode: the descriptor, and what it names.
int traceFd = -1;
Identity traceIdentity;
bool tracePipe = false; // a pipe or socket, whose reader may have gone
Mutex writeLock;        // a line at a time, from any thread

// Mapped mode: the memory shared with luahosts-trace, and the file mapped a
// window at a time, the few windows that the lines go into now, so that
// the trace takes little of the program's memory and addresses.
TraceControl *control = nullptr;

constexpr std::uint64_t WINDOW_SIZE = std::uint64_t{1} << 20;

// The windows for the lines of threads that keep none of their own.
struct SharedWindow {
  SpinLock lock;
  FileWindow window;
};
SharedWindow sharedWindows[4];

std::size_t parseCount(const char *text, std::size_t fallback) {
  if (text == nullptr || *text == '\0')
    return fallback;
  if (std::strcmp(text, UNLIMITED) == 0)
    return SIZE_MAX;
  char *end = nullptr;
  const unsigned long long count = std::strtoull(text, &end, 10);
  return *end == '\0' ? static_cast<std::size_t>(count) : fallback;
}

// A line that no trace may hold, straight to standard error, if it is
// still there: the notice of the tracer's own failure.
void notice(const char *what, const char *path, const char *reason) {
  Identity now;
  if (!hasStandardError || !identify(STDERR_FILENO, now) ||
      !(now == standardError))
    return;
  Text line;
  line.text(prefix);
  line.literal("luahosts-trace: ");
  line.text(what);
  line.text(path);
  line.literal(": ");
  line.text(reason);
  line.put('\n');
  if (!line.whole())
    return;
  const ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

// The system's text for the error, as strerror gives it in the C locale,
// which is the only one that the tracer's C library has.
const char *reasonFor(int error) {
  const char *reason = strerrordesc_np(error);
  return reason != nullptr ? reason : "Unknown error";
}

void stop(int error) {
  if (stopped.exchange(true))
    return;
  if (control != nullptr && control->failed.exchange(true))
    return; // another process of the trace has said so
  if (tracePath == nullptr)
    return; // the trace was standard error: nowhere else to say it
  Text reason;
  reason.text(reasonFor(error));
  reason.literal(": the trace stops here");
  reason.put('\0');
  notice("cannot write the trace to ", tracePath, reason.data());
}

// ---- Written mode

int keepClear(int fd) {
  if (fd < 0)
    return fd;
  const int kept = fcntl(fd, F_DUPFD_CLOEXEC, TRACE_FD_FLOOR);
  close(fd);
  return kept;
}

bool openWritten() {
  if (tracePath == nullptr) {
    traceFd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, TRACE_FD_FLOOR);
  } else {
    traceFd = keepClear(
        open(tracePath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  }
  if (traceFd < 0)
    return false;
  struct stat status;
  if (fstat(traceFd, &status) != 0)
    return false;
  traceIdentity = {status.st_dev, status.st_ino};
  tracePipe = S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode);
  return true;
}

// Whether the descriptor still names the trace; a file that the program
// closed it on is opened again, and standard error cannot be.
bool stillTheTrace() {
  Identity now;
  if (identify(traceFd, now) && now == traceIdentity)
    return true;
  if (tracePath == nullptr)
    return false;
  // Not ours any more: its number may now be a file of the program's.
  traceFd = keepClear(open(tracePath, O_WRONLY | O_APPEND | O_CLOEXEC));
  return traceFd >= 0 && identify(traceFd, traceIdentity);
}

// Writes to a pipe or socket with SIGPIPE held back in this thread, so that
// a reader that has gone stops the trace, not the program; the signal that
// the write raised is taken back unless the program holds it back itself.
ssize_t writeHoldingPipeSignal(const char *bytes, std::size_t size) {
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
  const ssize_t written = write(traceFd, bytes, size);
  const int error = errno;
  if (written < 0 && error == EPIPE && !sigismember(&before, SIGPIPE)) {
    const timespec now{0, 0};
    sigtimedwait(&pipeSignal, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return written;
}

void writeWhole(const char *bytes, std::size_t size) {
  std::lock_guard<Mutex> hold(writeLock);
  if (stopped)
    return;
  if (!stillTheTrace()) {
    stop(EBADF);
    return;
  }
  while (size > 0) {
    const ssize_t written = tracePipe ? writeHoldingPipeSignal(bytes, size)
                                      : write(traceFd, bytes, size);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0) {
      stop(written < 0 ? errno : EIO);
      return;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

// ---- Mapped mode

constexpr std::uint64_t MIB = 1024 * 1024;
// The file is reserved in steps that double up to this.
constexpr std::uint64_t MOST_RESERVED_AT_ONCE = 64 * MIB;
// The trace file opened again, if it is still the one that luahosts-trace
// made; -1 where it is not.
int openTraceFile() {
  const int fd = open(tracePath, O_RDWR | O_CLOEXEC);
  Identity identity;
  if (fd >= 0 && (!identify(fd, identity) ||
                  !(identity == Identity{control->device, control->inode}))) {
    close(fd);
    return -1;
  }
  return fd;
}

bool reserveUpTo(std::uint64_t need) {
  while (need > control->size.load(std::memory_order_acquire)) {
    if (control->growing.exchange(true, std::memory_order_acquire)) {
      sched_yield();
      continue;
    }
    const std::uint64_t size = control->size.load();
    bool grown = true;
    if (need > size) {
      std::uint64_t step = size < MIB ? MIB : size;
      if (step > MOST_RESERVED_AT_ONCE)
        step = MOST_RESERVED_AT_ONCE;
      std::uint64_t newSize = size + step;
      if (newSize < need)
        newSize = (need + MIB - 1) / MIB * MIB;
      const int fd = openTraceFile();
      grown = fd >= 0 && fallocate(fd, 0, static_cast<off_t>(size),
                                   static_cast<off_t>(newSize - size)) == 0;
      const int error = errno;
      if (fd >= 0)
        close(fd);
      errno = error;
      if (grown)
        control->size.store(newSize, std::memory_order_release);
    }
    control->growing.store(false, std::memory_order_release);
    if (!grown)
      return false;
  }
  return true;
}

// Copies the bytes into the file at `at`, within one window of it, which
// the window is moved to if it is not there.
bool copyThrough(FileWindow &window, std::uint64_t at, const char *bytes,
                 std::size_t size) {
  const std::uint64_t index = at / WINDOW_SIZE;
  if (window.index != index) {
    if (window.bytes != nullptr)
      munmap(window.bytes, WINDOW_SIZE);
    window.bytes = nullptr;
    window.index = ~std::uint64_t{0};
    const int fd = openTraceFile();
    if (fd < 0)
      return false;
    void *bytesOfWindow =
        mmap(nullptr, WINDOW_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
             static_cast<off_t>(index * WINDOW_SIZE));
    const int error = errno;
    close(fd);
    errno = error;
    if (bytesOfWindow == MAP_FAILED)
      return false;
    // Its pages made at once, not a fault at a time; a kernel that cannot
    // makes them as they are written.
    madvise(bytesOfWindow, WINDOW_SIZE, MADV_POPULATE_WRITE);
    window.bytes = static_cast<char *>(bytesOfWindow);
    window.index = index;
  }
  std::memcpy(window.bytes + at % WINDOW_SIZE, bytes, size);
  return true;
}

bool copyIntoWindow(FileWindow *own, std::uint64_t at, const char *bytes,
                    std::size_t size) {
  if (own != nullptr)
    return copyThrough(*own, at, bytes, size);
  SharedWindow &shared =
      sharedWindows[at / WINDOW_SIZE % std::size(sharedWindows)];
  std::lock_guard<SpinLock> hold(shared.lock);
  return copyThrough(shared.window, at, bytes, size);
}

// The first line that could not be written is where the file will end.
void lose(std::uint64_t at) {
  std::uint64_t lost = control->lost.load();
  while (at < lost && !control->lost.compare_exchange_weak(lost, at)) {
  }
}

void writeMapped(const char *bytes, std::size_t size, FileWindow *own) {
  if (stopped || control->failed.load(std::memory_order_relaxed))
    return;
  const std::uint64_t at = control->end.fetch_add(size);
  bool written = reserveUpTo(at + size);
  for (std::uint64_t done = 0; written && done < size;) {
    const std::uint64_t here = at + done;
    const std::uint64_t room = WINDOW_SIZE - here % WINDOW_SIZE;
    const std::size_t piece =
        static_cast<std::size_t>(room < size - done ? room : size - done);
    written = copyIntoWindow(own, here, bytes + done, piece);
    done += piece;
  }
  if (!written) {
    lose(at);
    stop(errno);
  }
}

void registerWriter() {
  for (std::atomic<pid_t> &writer : control->writers) {
    pid_t expected = 0;
    if (writer.load() == processId ||
        writer.compare_exchange_strong(expected, processId))
      return;
  }
}

void unregisterWriter() {
  for (std::atomic<pid_t> &writer : control->writers) {
    pid_t expected = processId;
    if (writer.compare_exchange_strong(expected, 0))
      return;
  }
}

bool alive(pid_t process) {
  return process != 0 && (kill(process, 0) == 0 || errno == EPERM);
}

// Once luahosts-trace has gone, the last writer cuts the file.
void cutIfLast() {
  if (alive(control->tracer))
    return;
  for (const std::atomic<pid_t> &writer : control->writers)
    if (alive(writer.load()))
      return;
  const int ignored =
      truncate(tracePath, static_cast<off_t>(writtenEnd(*control)));
  (void)ignored;
}

bool openMapped(const char *controlPath) {
  const int fd = open(controlPath, O_RDWR | O_CLOEXEC);
  if (fd < 0)
    return false;
  void *shared = mmap(nullptr, sizeof(TraceControl), PROT_READ | PROT_WRITE,
                      MAP_SHARED, fd, 0);
  close(fd);
  if (shared == MAP_FAILED)
    return false;
  control = static_cast<TraceControl *>(shared);
  if (control->magic != CONTROL_MAGIC)
    return false;
  registerWriter();
  return true;
}

// ---- Processes and images

void setProcess() {
  processId = getpid();
  prefix[0] = '\0';
  prefixLength = 0;
  if (tracedProgram)
    return;
  Text number;
  number.put('[');
  number.integer(processId);
  number.literal("] ");
  std::memcpy(prefix, number.data(), number.size());
  prefix[number.size()] = '\0';
  prefixLength = number.size();
}

void writeLine(Text &line, FileWindow *own) {
  if (mode == Mode::Mapped)
    writeMapped(line.data(), line.size(), own);
  else if (mode == Mode::Written)
    writeWhole(line.data(), line.size());
}

} // namespace

const Options &options() {
  return currentOptions;
}

void writeProgramPath(Text &line) {
  if (getauxval(AT_BASE) == 0) {
    line.text(program_invocation_name);
    return;
  }
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  line.bytes(path, length < 0 ? 0 : static_cast<std::size_t>(length));
}

void startOutput(bool isLauncher) {
  launcherImage = isLauncher;
  currentOptions = {
      parseCount(std::getenv(TRACE_STRINGS_VARIABLE), DEFAULT_STRING_BYTES),
      parseCount(std::getenv(TRACE_SLOTS_VARIABLE), DEFAULT_STACK_SLOTS),
      variableIs(TRACE_MARKS_VARIABLE, MARKS_SHOWN),
      variableIs(TRACE_CHECK_VARIABLE, CHECKS_ON),
      variableIs(TRACE_SITES_VARIABLE, SITES_SHOWN)};
  const char *pid = std::getenv(TRACE_PID_VARIABLE);
  tracedProgram = pid == nullptr || std::strtol(pid, nullptr, 10) == getpid();
  setProcess();
  // The first image of the traced program says so to those after it.
  char *images = std::getenv(TRACE_IMAGES_VARIABLE);
  // With --check, which writes no trace, there is no line to say it.
  markPending = !currentOptions.check &&
                (!tracedProgram || (images != nullptr && *images == '1'));
  if (tracedProgram && images != nullptr && !launcherImage)
    *images = '1';
  hasStandardError = identify(STDERR_FILENO, standardError);
  const char *file = std::getenv(TRACE_FILE_VARIABLE);
  tracePath = file != nullptr && *file != '\0' ? file : nullptr;
  const char *controlPath = std::getenv(TRACE_CONTROL_VARIABLE);
  if (launcherImage)
    return;
  const int savedErrno = errno;
  if (tracePath != nullptr && controlPath != nullptr && *controlPath != '\0')
    mode = openMapped(controlPath) ? Mode::Mapped : Mode::None;
  else
    mode = openWritten() ? Mode::Written : Mode::None;
  if (mode == Mode::None && tracePath != nullptr && tracedProgram) {
    Text reason;
    reason.text(reasonFor(errno));
    reason.literal(": the program runs without a trace");
    reason.put('\0');
    notice("cannot open ", tracePath, reason.data());
  }
  errno = savedErrno;
}

bool isTracedProgram() {
  return tracedProgram;
}

void beginLine(Text &line) {
  if (markPending.load(std::memory_order_relaxed) &&
      markPending.exchange(false)) {
    line.clear();
    line.text(prefix);
    line.literal("luahosts-trace: exec ");
    writeProgramPath(line);
    endLine(line);
  }
  line.clear();
  line.bytes(prefix, prefixLength);
}

void endLine(Text &line, FileWindow *own) {
  line.put('\n');
  if (line.whole())
    writeLine(line, own);
}

void endOutput() {
  if (mode != Mode::Mapped)
    return;
  unregisterWriter();
  cutIfLast();
}

void outputForked() {
  tracedProgram = false;
  setProcess();
  if (mode == Mode::Mapped)
    registerWriter();
}
