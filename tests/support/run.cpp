#include "run.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <sstream>

#include <gtest/gtest.h>

void PrintTo(const RunResult &result, std::ostream *os) {
  *os << "{status " << result.status << ", out ";
  testing::internal::UniversalPrint(result.out, os);
  *os << ", err ";
  testing::internal::UniversalPrint(result.err, os);
  *os << "}";
}

void built::PrintTo(const Example &example, std::ostream *os) {
  *os << example.host << ": " << example.title;
}

std::string testName(const built::Example &example) {
  std::string name = std::string(example.host) + "_";
  bool wordStart = true;
  for (const char c : std::string(example.title)) {
    const bool letter = std::isalnum(static_cast<unsigned char>(c)) != 0;
    if (letter)
      name += wordStart ? static_cast<char>(std::toupper(c)) : c;
    wordStart = !letter;
  }
  return name;
}

RunResult runProgram(const std::vector<std::string> &argv,
                     const RunOptions &options) {
  const Outcome outcome = runLuaProgram(argv, options);
  if (outcome.timedOut)
    ADD_FAILURE() << argv[0] << " killed after " << options.timeout.count()
                  << " ms";
  return outcome.result;
}

bool memoryLimitsWork() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#else
  return true;
#endif
}

std::vector<std::string> linesOf(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line);
  return lines;
}

std::string fullOutputLine(const std::string &host) {
  return writeErrorLine(host, std::strerror(ENOSPC));
}

void PrintTo(const ScriptCase &c, std::ostream *os) {
  *os << c.name;
}

namespace {

RunOptions optionsFor(const built::Host &host, const ScriptCase &c) {
  RunOptions options;
  if (c.script)
    options.files[scriptPath(host)] = *c.script;
  return options;
}

} // namespace

RunResult runScriptCase(const built::Host &host, const ScriptCase &c) {
  return runHost(host.path, optionsFor(host, c));
}

RunResult runTwin(const built::Host &host, const RunOptions &options) {
  std::vector<std::string> argv = {built::STOCK_LUA, host.twin};
  if (*host.script != '\0')
    argv.push_back(scriptPath(host));
  return runProgram(argv, options);
}

RunResult runTwinCase(const built::Host &host, const ScriptCase &c) {
  return runTwin(host, optionsFor(host, c));
}
