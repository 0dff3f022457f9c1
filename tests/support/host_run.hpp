// Runs a built program the way a user would: in a fresh temporary working
// directory that holds the given scripts under C:/Dorvale/workspace/, with
// the given standard input, and captures exactly what it wrote.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "child_environment.hpp"

// A directory of its own under the temporary directory, named after `name`
// and removed with everything in it.
class ScratchDir {
public:
  explicit ScratchDir(const std::string &name);
  ~ScratchDir();
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;

  const std::filesystem::path &path() const { return path_; }

private:
  std::filesystem::path path_;
};

// What a finished run left behind, compared byte for byte by the tests.
struct RunResult {
  std::string out;
  std::string err;
  int status = 0; // the exit status, or 128 + the signal that ended it

  bool operator==(const RunResult &) const = default;
};

void PrintTo(const RunResult &result, std::ostream *os);

// The fixed directory, relative to the working directory, where the hosts
// look for their scripts.
inline constexpr char WORKSPACE[] = "C:/Dorvale/workspace/";

struct RunOptions {
  // File name under the workspace (it may hold further directories) mapped
  // to the file's bytes.
  std::map<std::string, std::string> scripts;
  std::string input;                     // standard input, as bytes
  std::optional<std::string> inputPath;  // read standard input from here
  std::optional<std::string> outputPath; // write standard output here
  // Run here instead of in the fresh directory that holds the scripts.
  std::optional<std::string> workingDirectory;
  // Variables set for the program; LUA_INIT, LUA_PATH and LUA_CPATH are
  // removed unless given here.
  EnvVars env;
  std::chrono::milliseconds timeout{std::chrono::seconds{20}};
  // Caps the program's address space, in bytes. Not for a build with
  // AddressSanitizer, which reserves far more address space than it uses.
  std::optional<std::size_t> memoryLimit;
};

// Runs argv[0] (a path) with the arguments that follow it; a program that is
// still running after the timeout is killed and the test fails.
RunResult runProgram(const std::vector<std::string> &argv,
                     const RunOptions &options = {});

inline RunResult runHost(const std::string &path,
                         const RunOptions &options = {}) {
  return runProgram({path}, options);
}

// The panic line that a host writes for a fatal error with this message.
std::string panicLine(const std::string &message);

// What a host writes on standard error when its standard output is full.
std::string fullOutputLine(const std::string &hostName);

// One run of a host that reads one script, and what it must give.
struct ScriptCase {
  const char *name;
  std::optional<std::string> script; // none: the file is missing
  RunResult expected;
};

void PrintTo(const ScriptCase &c, std::ostream *os);

// Runs the host with the case's script, if any, under the given file name.
RunResult runScriptCase(const std::string &host, const std::string &fileName,
                        const ScriptCase &c);

// Variables for running the stock lua5.1 or luajit on a module of this
// build: LUA_CPATH set to `cpath` unless it is empty and, when the build is
// instrumented, the sanitizer runtimes preloaded, since the stock
// interpreters are built without them.
std::vector<std::pair<std::string, std::string>> stockLuaEnv(std::string cpath);
