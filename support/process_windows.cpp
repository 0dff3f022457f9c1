// Starting a program on Windows: CreateProcess, the program in a job object
// of its own, which a timeout ends whole.
#include "spawn.hpp"

#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <cwctype>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string &what) {
  throw std::system_error(static_cast<int>(GetLastError()),
                          std::system_category(), what);
}

// A handle of ours, closed with its owner; empty for none.
class Handle {
public:
  Handle() = default;
  explicit Handle(HANDLE handle)
      : handle_{handle == INVALID_HANDLE_VALUE ? nullptr : handle} {}
  Handle(Handle &&other) noexcept
      : handle_{std::exchange(other.handle_, nullptr)} {}
  Handle &operator=(Handle &&other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~Handle() {
    if (handle_ != nullptr)
      CloseHandle(handle_);
  }

  HANDLE get() const { return handle_; }

private:
  HANDLE handle_ = nullptr;
};

std::wstring wide(const std::string &text) {
  if (text.empty())
    return {};
  const int size = static_cast<int>(text.size());
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring converted(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, converted.data(), length);
  return converted;
}

std::string narrow(const std::wstring &text) {
  if (text.empty())
    return {};
  const int size = static_cast<int>(text.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr,
                                         0, nullptr, nullptr);
  std::string converted(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, converted.data(), length,
                      nullptr, nullptr);
  return converted;
}

// Handles that the program inherits: those of its standard streams.
SECURITY_ATTRIBUTES inheritable() {
  return {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
}

Handle openFile(const fs::path &path, bool output) {
  SECURITY_ATTRIBUTES inherit = inheritable();
  // A directory opens too, as on POSIX: reading from it is what fails.
  const HANDLE file = CreateFileW(
      path.c_str(), output ? GENERIC_WRITE : GENERIC_READ,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
      output ? CREATE_ALWAYS : OPEN_EXISTING,
      output ? FILE_ATTRIBUTE_NORMAL : FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    fail(path.string());
  return Handle{file};
}

// The writing end of a pipe that nobody reads.
Handle pipeWithoutReader() {
  SECURITY_ATTRIBUTES inherit = inheritable();
  HANDLE reading = nullptr;
  HANDLE writing = nullptr;
  if (!CreatePipe(&reading, &writing, &inherit, 0))
    fail("CreatePipe");
  CloseHandle(reading);
  return Handle{writing};
}

// The handle for standard input; `kept` holds RunOptions::input.
Handle inputHandle(const Stream &in, const fs::path &kept) {
  switch (in.kind) {
  case Stream::Kind::Kept:
    return openFile(kept, false);
  case Stream::Kind::File:
    return openFile(in.path, false);
  case Stream::Kind::Closed:
    return Handle{};
  case Stream::Kind::ReaderGone:
    break;
  }
  throw std::invalid_argument("standard input cannot be a pipe's writing end");
}

// The handle for standard output or error; `kept` is where a kept stream
// goes.
Handle outputHandle(const Stream &out, const fs::path &kept) {
  switch (out.kind) {
  case Stream::Kind::Kept:
    return openFile(kept, true);
  case Stream::Kind::File:
    return openFile(out.path, true);
  case Stream::Kind::Closed:
    return Handle{};
  case Stream::Kind::ReaderGone:
    return pipeWithoutReader();
  }
  throw std::invalid_argument("unknown kind of stream");
}

// The argument as the C runtime's parser of a command line reads it back:
// in quotes where it holds a space, a tab or a quote, with each quote and
// the backslashes right before a quote or the closing one doubled up.
std::wstring quoted(const std::wstring &argument) {
  if (!argument.empty() &&
      argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    return argument;
  std::wstring text = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    text.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    text.push_back(c);
  }
  text.append(2 * backslashes, L'\\');
  text.push_back(L'"');
  return text;
}

std::wstring commandLine(const std::vector<std::string> &argv) {
  std::wstring line;
  for (const std::string &argument : argv) {
    if (!line.empty())
      line.push_back(L' ');
    line += quoted(wide(argument));
  }
  return line;
}

// The environment block that CreateProcess takes: each NAME=value ended by
// a zero, then one more, sorted by name regardless of case.
std::wstring environmentBlock(const std::vector<std::string> &env) {
  std::vector<std::wstring> vars;
  for (const std::string &var : env)
    vars.push_back(wide(var));
  const auto name = [](const std::wstring &var) {
    std::wstring upper = var.substr(0, var.find(L'=', 1));
    for (wchar_t &c : upper)
      c = static_cast<wchar_t>(std::towupper(c));
    return upper;
  };
  std::stable_sort(vars.begin(), vars.end(),
                   [&name](const std::wstring &a, const std::wstring &b) {
                     return name(a) < name(b);
                   });
  std::wstring block;
  for (const std::wstring &var : vars) {
    block += var;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

// A job that ends with the program all that it started; with a memory
// limit on all of them together.
Handle jobFor(const RunOptions &options) {
  Handle job{CreateJobObjectW(nullptr, nullptr)};
  if (job.get() == nullptr)
    fail("CreateJobObject");
  if (options.memoryLimit) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_JOB_MEMORY;
    limits.JobMemoryLimit = *options.memoryLimit;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation,
                                 &limits, sizeof limits))
      fail("SetInformationJobObject");
  }
  return job;
}

} // namespace

bool underWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr &&
         GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string textWritten(const std::string &bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
      continue;
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'))
      throw std::runtime_error(
          "a newline without its carriage return at byte " + std::to_string(i) +
          " of a text stream");
    text.push_back(bytes[i]);
  }
  return text;
}

std::vector<std::string> ownEnvironment() {
  std::vector<std::string> vars;
  wchar_t *const block = GetEnvironmentStringsW();
  if (block == nullptr)
    return vars;
  for (const wchar_t *var = block; *var != L'\0'; var += wcslen(var) + 1)
    vars.push_back(narrow(var));
  FreeEnvironmentStringsW(block);
  return vars;
}

// Not inherited: the programs that a run starts must not keep the lock.
FileLock::FileLock(const fs::path &path)
    : handle_{reinterpret_cast<std::intptr_t>(
          CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr))} {
  const HANDLE file = reinterpret_cast<HANDLE>(handle_);
  if (file == INVALID_HANDLE_VALUE)
    fail(path.string());
  OVERLAPPED firstByte{}; // every holder locks the same byte
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &firstByte)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    throw std::system_error(static_cast<int>(error), std::system_category(),
                            "cannot lock " + path.string());
  }
}

FileLock::~FileLock() {
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

Outcome spawnAndWait(const std::vector<std::string> &argv,
                     const std::vector<std::string> &env,
                     const std::string &cwd, const RunOptions &options,
                     std::chrono::milliseconds timeout, const RunFiles &files) {
  const Handle in = inputHandle(options.in, files.in);
  const Handle out = outputHandle(options.out, files.out);
  const Handle err = outputHandle(options.err, files.err);
  const Handle job = jobFor(options);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in.get();
  startup.hStdOutput = out.get();
  startup.hStdError = err.get();
  std::wstring line = commandLine(argv);
  std::wstring block = environmentBlock(env);
  PROCESS_INFORMATION started{};

  const auto start = std::chrono::steady_clock::now();
  // Started suspended, so that it is in the job before it can start
  // anything itself.
  if (!CreateProcessW(wide(argv[0]).c_str(), line.data(), nullptr, nullptr,
                      TRUE, CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT,
                      block.data(), wide(cwd).c_str(), &startup, &started))
    fail(argv[0]);
  const Handle process{started.hProcess};
  const Handle thread{started.hThread};
  if (!AssignProcessToJobObject(job.get(), process.get())) {
    TerminateProcess(process.get(), 1);
    fail("AssignProcessToJobObject");
  }
  ResumeThread(thread.get());

  Outcome outcome;
  const auto wait = std::clamp<std::chrono::milliseconds::rep>(timeout.count(),
                                                               0, INFINITE - 1);
  if (WaitForSingleObject(process.get(), static_cast<DWORD>(wait)) ==
      WAIT_TIMEOUT) {
    TerminateJobObject(job.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
    outcome.timedOut = true;
  }
  const std::chrono::duration<double> elapsed =
      std::chrono::steady_clock::now() - start;
  outcome.seconds = elapsed.count();
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code))
    fail("GetExitCodeProcess");
  outcome.result.status = static_cast<int>(code);
  PROCESS_MEMORY_COUNTERS counters{};
  if (GetProcessMemoryInfo(process.get(), &counters, sizeof counters))
    outcome.peakKiB = static_cast<long>(counters.PeakWorkingSetSize / 1024);
  return outcome;
}
