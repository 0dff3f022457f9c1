// Runs a program and keeps exactly what it wrote, how it ended, how long it
// took and how much memory it held: the one way in which the tests, the
// benchmarks and the demo start programs. It knows nothing of Lua or of
// the hosts but which programs the build starts through its launcher
// (built::LAUNCHER_KIND); support/hosts.hpp adds their conventions.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// What one of the program's standard streams is connected to.
struct Stream {
  enum class Kind {
    Kept,       // input: RunOptions::input; output: kept in the result
    File,       // the file at `path`, created or emptied for output
    Closed,     // no open descriptor at all
    ReaderGone, // output: a pipe whose reading end is already closed
  };
  Kind kind = Kind::Kept;
  std::string path;

  Stream() = default;
  explicit Stream(Kind kind_, std::string path_ = {})
      : kind{kind_}, path{std::move(path_)} {}

  static Stream file(std::string path) {
    return Stream{Kind::File, std::move(path)};
  }
  static Stream closed() { return Stream{Kind::Closed}; }
  static Stream readerGone() { return Stream{Kind::ReaderGone}; }
};

// Environment variables, as name and value.
using EnvVars = std::vector<std::pair<std::string, std::string>>;

struct RunOptions {
  // Files written into a fresh working directory before the run, by their
  // path relative to it (the directories on the way are made too). A path
  // with a root of its own (on Windows, one that starts with a drive) is
  // shared by every run: its first directory is made for one run at a
  // time, and removed after it. One that no run made is left untouched, and
  // the run throws ForeignDirectory (shared_dir.hpp).
  std::map<std::string, std::string> files;
  // Directories made before the run in the same way, empty: for a program
  // that looks there for a file that may be missing.
  std::vector<std::string> directories;
  std::string input; // standard input, as bytes
  Stream in;
  Stream out;
  Stream err;
  // Run here instead of in the fresh directory that holds `files`.
  std::optional<std::string> workingDirectory;
  // The program gets our environment less the variables named in `unset`
  // and in `env`, then those of `env`.
  std::vector<std::string> unset;
  EnvVars env;
  // A program still running after this is killed with all it started;
  // through the launcher, after built::LAUNCHER_SLOWDOWN times this.
  std::chrono::milliseconds timeout{std::chrono::seconds{20}};
  // False starts the program by itself even where the build's launcher
  // would start it: the plain run that one through the launcher is
  // compared with.
  bool launched = true;
  // Caps the program's address space, in bytes.
  std::optional<std::size_t> memoryLimit;
  // Starts the program from a small launcher, so that its peak memory is
  // its own: a child forked from this process, or sharing its memory
  // until exec, would count our peak as its own. (On Windows, where
  // nothing is forked, the peak is always the program's own.)
  bool ownPeak = false;
  // With ownPeak, on Linux: the program runs with address-space
  // randomisation off, so that the same run reaches the same peak every
  // time (see launch.cpp).
  bool fixedLayout = false;
};

// What a finished run left behind, compared byte for byte by the tests.
struct RunResult {
  std::string out;
  std::string err;
  int status = 0; // the exit status, or 128 + the signal that ended it

  bool operator==(const RunResult &) const = default;
};

struct Outcome {
  RunResult result;
  bool timedOut = false;
  double seconds = 0; // wall-clock time from start to end
  long peakKiB = 0;   // peak resident memory (ru_maxrss)
};

// The text that a C program wrote to a standard stream, from the bytes that
// reached the file. The same bytes on POSIX; on Windows the streams are
// text streams, which write each "\n" as "\r\n", so that pair is read back
// as "\n". Throws std::runtime_error on a "\n" that came alone, which a text
// stream cannot have written.
std::string textWritten(const std::string &bytes);

// Whether this program runs under Wine, where a program now and then ends
// with status 1 having written nothing at all, for no known cause.
bool underWine();

// The CPU that an ELF file is for, as its header says.
struct ElfTarget {
  int elfClass = 0;  // 1 for 32 bits, 2 for 64
  int byteOrder = 0; // 1 for little-endian, 2 for big-endian
  int machine = 0;

  bool operator==(const ElfTarget &) const = default;
};

// That of the file; none when it is no ELF file or cannot be read.
std::optional<ElfTarget> elfTargetOf(const std::filesystem::path &file);

// The bytes of the file; throws std::runtime_error when it cannot be read.
std::string fileContents(const std::filesystem::path &path);

// Writes the bytes as the file, making the directories that lead to it;
// throws std::runtime_error when it cannot be written.
void writeFile(const std::filesystem::path &path, const std::string &bytes);

// The text's lines, without their newlines.
std::vector<std::string> linesOf(const std::string &text);

// Runs argv[0], a path, with the arguments that follow it: through the
// build's launcher, built::LAUNCHER, when the build lists it among the
// programs that start so. Throws std::system_error when the program cannot
// be started at all.
Outcome runProcess(const std::vector<std::string> &argv,
                   const RunOptions &options = {});
