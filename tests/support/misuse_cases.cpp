/*
 * Reads the misuse program's source line by line and turns each mark into a case with its line
 * number, so the source itself is the table. The same cases then give tests their names, and a run
 * is judged by its status, then its output, then its message.
 */
#include "misuse_cases.hpp"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>

void PrintTo(const MisuseCase &misuse, std::ostream *os) {
  *os << misuse.name;
}

std::string misuseSource() {
  return (std::filesystem::path(built::SOURCE_DIR) / "tests" / "misuse" /
          "misuse.cpp")
      .string();
}

std::vector<MisuseCase> misuseCases() {
  // The outer group takes the whole name and the inner one the check: not-a-table/rawgeti gives
  // the check not-a-table.
  static const std::regex MARK(R"(// misuse: (([a-z-]+)(/[a-z-]+)?)$)");
  std::vector<MisuseCase> cases;
  std::ifstream source(misuseSource());
  std::string text;
  for (int line = 1; std::getline(source, text); ++line) {
    std::smatch mark;
    if (std::regex_search(text, mark, MARK))
      cases.push_back({mark[1], mark[2], line});
  }
  return cases;
}

std::string testName(const MisuseCase &misuse) {
  std::string name = misuse.name;
  for (char &c : name)
    if (c == '-' || c == '/')
      c = '_';
  return name;
}

testing::AssertionResult stoppedByTheLibrary(const RunResult &run) {
  // A status of 128 plus the signal's number stands for death by that signal.
  if (run.status != 128 + SIGABRT)
    return testing::AssertionFailure() << "status " << run.status;
  if (!run.out.empty())
    return testing::AssertionFailure() << "it printed " << run.out;
  if (run.err.empty() || run.err.back() != '\n' || linesOf(run.err).size() != 1)
    return testing::AssertionFailure()
           << "not one line of a message: " << run.err;
  return testing::AssertionSuccess();
}
