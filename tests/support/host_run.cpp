/*
 * Runs a program in a forked child whose standard streams are files, then reads those files back
 * as the result. runProgram lays out a scratch directory and builds all strings and pointer arrays
 * before the fork, execChild redirects and executes, and waitWithTimeout turns the child's end
 * into one status number. The remaining functions build expected messages, environments and runs
 * for single scripts.
 */
#include "host_run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path &path, const std::string &bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file)
    throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened reads as empty, as when the child exits before it has created its
// output files.
std::string readFile(const fs::path &path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file),
          std::istreambuf_iterator<char>()};
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void execChild(char *const argv[], char *const envp[],
                            const char *cwd, const char *in, const char *out,
                            const char *err, const rlimit *memoryLimit) {
  // A process group of its own lets the timeout kill whatever the program has started along with
  // it.
  setpgid(0, 0);
  if (memoryLimit != nullptr && setrlimit(RLIMIT_AS, memoryLimit) != 0)
    _exit(126);
  const int inFd = open(in, O_RDONLY);
  const int outFd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int errFd = open(err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // chdir comes after the opens, so relative stream paths are resolved in the caller's directory.
  // A relative argv[0], however, is looked up in the new one.
  if (inFd < 0 || outFd < 0 || errFd < 0 || dup2(inFd, 0) < 0 ||
      dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0 || chdir(cwd) != 0)
    _exit(126);
  // Returns only on failure, so status 127 can mean that the program never started, and 126 that
  // its setup failed.
  execve(argv[0], argv, envp);
  _exit(127);
}

int waitWithTimeout(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int wstatus = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &wstatus, WNOHANG);
    if (done == pid)
      break;
    if (done < 0 && errno != EINTR)
      throw std::system_error(errno, std::generic_category(), "waitpid");
    // Reached only after a poll that did not find the child finished, so a program that ends
    // during the last sleep is not reported as late.
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);
      // Reaps the killed child and fills in wstatus, which normally makes the result 128 + 9 =
      // 137.
      waitpid(pid, &wstatus, 0);
      ADD_FAILURE() << "killed after " << timeout.count() << " ms";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{2});
  }
  if (WIFEXITED(wstatus))
    return WEXITSTATUS(wstatus);
  // Without WUNTRACED, waitpid reports only ended children, so one that did not exit was ended by
  // a signal.
  return 128 + WTERMSIG(wstatus);
}

} // namespace

ScratchDir::ScratchDir(const std::string &name) {
  std::string pattern = fs::temp_directory_path() / (name + "-XXXXXX");
  // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void PrintTo(const RunResult &result, std::ostream *os) {
  *os << "{status " << result.status << ", out ";
  // Prints the string quoted and escaped, so that newlines and control bytes show in a failure
  // message.
  testing::internal::UniversalPrint(result.out, os);
  *os << ", err ";
  testing::internal::UniversalPrint(result.err, os);
  *os << "}";
}

RunResult runProgram(const std::vector<std::string> &argv,
                     const RunOptions &options) {
  const ScratchDir dir("luahosts");
  const fs::path work = dir.path() / "work";
  fs::create_directories(work / WORKSPACE);
  for (const auto &[name, bytes] : options.scripts)
    writeFile(work / WORKSPACE / name, bytes);
  const fs::path in = dir.path() / "stdin";
  const fs::path out = dir.path() / "stdout";
  const fs::path err = dir.path() / "stderr";
  writeFile(in, options.input);

  const std::string inPath = options.inputPath.value_or(in.string());
  const std::string outPath = options.outputPath.value_or(out.string());
  const std::string cwd = options.workingDirectory.value_or(work.string());
  const std::vector<std::string> env = childEnvironment(options.env);
  // The arrays point into argv and env, which must stay alive and unchanged until the fork.
  const std::vector<char *> args = pointersTo(argv);
  const std::vector<char *> envp = pointersTo(env);
  const rlim_t limit = options.memoryLimit.value_or(RLIM_INFINITY);
  const rlimit memoryLimit{limit, limit};
  const pid_t pid = fork();
  // The child never returns from here, so it does not run the destructor of dir, which would
  // delete the directory under the parent.
  if (pid == 0)
    execChild(args.data(), envp.data(), cwd.c_str(), inPath.c_str(),
              outPath.c_str(), err.c_str(),
              options.memoryLimit ? &memoryLimit : nullptr);
  if (pid < 0)
    throw std::system_error(errno, std::generic_category(), "fork");

  RunResult result;
  result.status = waitWithTimeout(pid, options.timeout);
  // With an outputPath the output went elsewhere, and result.out stays empty.
  if (!options.outputPath)
    result.out = readFile(out);
  result.err = readFile(err);
  return result;
}

std::string panicLine(const std::string &message) {
  return "PANIC: unprotected error in call to Lua API (" + message + ")\n";
}

std::string fullOutputLine(const std::string &hostName) {
  return hostName + ": write error: " + std::strerror(ENOSPC) + "\n";
}

void PrintTo(const ScriptCase &c, std::ostream *os) {
  *os << c.name;
}

RunResult runScriptCase(const std::string &host, const std::string &fileName,
                        const ScriptCase &c) {
  RunOptions options;
  // An empty script still creates an empty file; only a case without one leaves the file missing.
  if (c.script)
    options.scripts[fileName] = *c.script;
  return runHost(host, options);
}

std::vector<std::pair<std::string, std::string>>
stockLuaEnv(std::string cpath) {
  std::vector<std::pair<std::string, std::string>> env;
  if (!cpath.empty())
    env.emplace_back("LUA_CPATH", std::move(cpath));
  if (constexpr std::string_view preload = STOCK_LUA_PRELOAD; !preload.empty())
    env.emplace_back("LD_PRELOAD", preload);
  return env;
}
