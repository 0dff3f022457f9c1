// The bench builds with the suite and every one of its figures runs, so
// that a change that breaks it shows here and not at the next ./run bench:
// luahosts_bench --once, each figure at a small input, each side of a row
// once. What it runs is checked; how fast is not, and no time is asserted.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run.hpp"

namespace {

// Why the build has no bench; none where it has one.
std::optional<std::string> withoutBench() {
  if (ON_WINDOWS)
    return "the bench is for Linux: it keeps itself on one CPU and reads "
           "the machine from /proc";
  if (underChecker())
    return "under a checker the bench would measure the checker, which "
           "makes every run of a program that embeds Lua take tens of times "
           "as long";
  if (underEmulator())
    return "under an emulator the bench would measure the emulator, which "
           "runs every program of the build";
  return std::nullopt;
}

constexpr char MEASURING[] = "bench: measuring ";

TEST(Bench, EveryFigureRunsOnce) {
  if (const std::optional<std::string> reason = withoutBench())
    GTEST_SKIP() << *reason;
  ASSERT_NE(*BENCH, '\0') << "the build has no bench, and no reason why";
  const RunResult run =
      runProgram({BENCH, "--once"}, {.timeout = std::chrono::minutes{2}});
  ASSERT_EQ(run.status, 0) << run.err;
  // The figures that it said it measured, each with its verdict line.
  std::vector<std::string> figures;
  for (const std::string &line : linesOf(run.err))
    if (line.starts_with(MEASURING))
      figures.push_back(line.substr(std::string(MEASURING).size()));
  ASSERT_FALSE(figures.empty()) << run.err;
  for (const std::string &figure : figures)
    EXPECT_NE(run.out.find("\n" + figure + ": "), std::string::npos)
        << figure << " has no verdict in\n"
        << run.out;
}

} // namespace
