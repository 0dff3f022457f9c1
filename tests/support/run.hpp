// Running the built programs from a test: the runs of support/hosts.hpp,
// failing the test when a program had to be stopped, and the cases that
// tables of scripts are made of.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "hosts.hpp"

void PrintTo(const RunResult &result, std::ostream *os);

namespace built {
void PrintTo(const Example &example, std::ostream *os);
} // namespace built

// A test name for the example: "sizeprobe_TheExampleScript" for the one of
// that title.
std::string testName(const built::Example &example);

// Runs argv[0] (a path) with the arguments that follow it, as a program
// that embeds Lua; one that is still running after the timeout is killed
// and the test fails.
RunResult runProgram(const std::vector<std::string> &argv,
                     const RunOptions &options = {});

// The same for a program without arguments.
inline RunResult runHost(const std::string &path,
                         const RunOptions &options = {}) {
  return runProgram({path}, options);
}

// The path of the registered host of this name.
inline std::string hostPath(const char *name) {
  return registeredHost(name).path;
}

// Whether RunOptions::memoryLimit can be used: not under AddressSanitizer,
// which reserves far more address space than it uses.
bool memoryLimitsWork();

// The text's lines, without their newlines.
std::vector<std::string> linesOf(const std::string &text);

// What a host writes on standard error when its standard output is full.
std::string fullOutputLine(const std::string &host);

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
