// Running the built programs from a test: the runs of support/hosts.hpp,
// failing the test when a program had to be stopped, and the cases that
// tables of scripts are made of.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hosts.hpp"

void PrintTo(const RunResult &result, std::ostream *os);
void PrintTo(const ElfTarget &target, std::ostream *os);

namespace built {
void PrintTo(const Example &example, std::ostream *os);
void PrintTo(const Lesson &lesson, std::ostream *os);
} // namespace built

// A test name for the example: "sizeprobe_TheExampleScript" for the one of
// that title.
std::string testName(const built::Example &example);

// The host's first example, the one that shows its main path.
const built::Example &firstExample(const built::Host &host);

// How the demo runs the example (exampleRun), with `firstLines` before the
// host's script or input.
RunOptions exampleWith(const built::Example &example,
                       const std::string &firstLines);

// Why a test that runs a host on a script of its own, or the host's twin,
// cannot run here: the hosts' script directory is one that the suite did
// not make (foreignScriptDir), which it leaves untouched. None where it can.
// A test that needs the directory and does not ask fails there, with the
// runner's ForeignDirectory.
std::optional<std::string> withoutScriptDir();

// The same for a test that runs this host, which may read no script.
std::optional<std::string> withoutScriptDir(const built::Host &host);

// The fixture of parameterised tests that all need the script directory.
template <typename Param>
class ScriptDirTest : public testing::TestWithParam<Param> {
protected:
  void SetUp() override {
    if (const std::optional<std::string> reason = withoutScriptDir())
      GTEST_SKIP() << *reason;
  }
};

// Runs argv[0] (a path) with the arguments that follow it, as a program
// that embeds Lua; one that is still running after the timeout is killed
// and the test fails.
RunResult runProgram(const std::vector<std::string> &argv,
                     const RunOptions &options = {});

// The same for a program without arguments.
// How a host ends on a fatal error with this message, having written OUT.
inline RunResult fatal(const std::string &message,
                       const std::string &out = "") {
  return {out, panicLine(message), 1};
}

// How a host ends when its script does not load or fails as it runs, with
// the library's message.
inline RunResult configFailure(const std::string &inner) {
  return fatal("cannot run config file: " + inner);
}

inline RunResult runHost(const std::string &path,
                         const RunOptions &options = {}) {
  return runProgram({path}, options);
}

// The path of the registered host of this name.
inline std::string hostPath(const char *name) {
  return registeredHost(name).path;
}

// Whether the hosts and the stock interpreters start through a checker
// (built::LAUNCHER_KIND), valgrind say, which brings an allocator of its own.
bool underChecker();

// Whether they start through an auditor (built::LAUNCHER_KIND): this
// build's luahosts-trace --check.
bool underAuditor();

// Whether the build's programs run under an emulator of their CPU.
bool underEmulator();

// The lesson that breaks a rule of the C API on purpose, for the reading to
// show the checks of luahosts-trace finding it: it pushes past its space.
inline constexpr char BROKEN_LESSON[] = "broken";

// Whether the runtime itself ends the lesson at its misuse: the Lua 5.1 of
// the checked builds keeps each frame to its space, and stops the broken
// lesson at its 21st value through its assertion, where Debian's Lua 5.1.5
// happens to have the room and LuaJIT grows its stack at every push.
bool endsAtItsMisuse(const built::Lesson &lesson);

// Why RunOptions::memoryLimit cannot be used here, or null where it can:
// not under AddressSanitizer, which reserves far more address space than
// it uses, nor on Windows, nor through a checker or an emulator.
const char *withoutMemoryLimits();

// Whether the tests run on Windows, where a few of the tools and files
// that they use on Linux are not.
#if defined(_WIN32)
inline constexpr bool ON_WINDOWS = true;
#else
inline constexpr bool ON_WINDOWS = false;
#endif

// How writing to a standard stream that takes nothing (closed, full, or
// a pipe without reader) ends, as the C library of the platform makes it
// end.
struct Writing {
  enum class End {
    FailedUnnoticed,  // a write failed, and its reason is gone by the end
    FailedWithReason, // the last flush failed, for `reason`
    Killed,           // the program was ended, with `status`
  };
  End end = End::FailedUnnoticed;
  std::string reason;
  int status = 0;
};

// Asks the stock interpreter of the build's runtime how writing `text`
// (not empty) to standard output connected as `out` ends: it writes the
// text a line at a time, as a host prints it, after the Lua line `setvbuf`
// (or none), then flushes the stream.
Writing probeWriting(const Stream &out, const std::string &text,
                     const std::string &setvbuf = "");

// What a host writes on standard error at the end of a run whose output
// went that way; "" when the run was ended.
std::string writeErrorLine(const std::string &host, const Writing &writing);

// The system's reason for failing to read from standard input connected as
// `in`, as the stock interpreter finds it; "" when reading did not fail.
std::string probeReading(const Stream &in);

// What the C library's text streams write for a newline: "\r\n" where
// lines of text end so (Windows), "\n" elsewhere.
std::string textNewline();

// The bytes that a text stream writes for the text.
std::string textBytes(const std::string &text);

// A device that is always full, where the platform has one.
bool hasFullDevice();
inline constexpr char NO_FULL_DEVICE[] = "no device that is always full here";
Stream fullDevice();

// What a host that printed `printed` writes on standard error when its
// standard output is the full device.
std::string fullOutputLine(const std::string &host, const std::string &printed);

// One run of a host that reads one script, and what it must give.
struct ScriptCase {
  const char *name;
  std::optional<std::string> script; // none: the file is missing
  RunResult expected;
};

void PrintTo(const ScriptCase &c, std::ostream *os);

// Runs the registered host with the case's script, if any.
RunResult runScriptCase(const built::Host &host, const ScriptCase &c);

// Runs the host's twin in the stock interpreter instead, with the host's
// script path as its argument.
RunResult runTwin(const built::Host &host, const RunOptions &options = {});

// The same with the case's script, if any.
RunResult runTwinCase(const built::Host &host, const ScriptCase &c);
