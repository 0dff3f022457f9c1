// Out of memory at every allocation: each scenario runs once with its
// allocations counted, then once for every N with the Nth allocation failing
// (failalloc.so), once alone ("transient") and from there on
// ("persistent"). Every run must end in one of the outcomes that the docs
// list; a signal, an abort, a hang, or a success whose output differs from
// the normal run's is a fault. A scenario of more allocations than its
// runs (maxRuns) is sampled at that many evenly spaced points.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "run.hpp"

namespace {

// Under an emulator each run costs about ten times as much, most of it the
// emulator's own start, so the sweep samples a tenth as many points there:
// still spread over every phase of a run.
unsigned long maxRuns() {
  constexpr unsigned long MAX_RUNS = 1500;
  constexpr unsigned long MAX_EMULATED_RUNS = 150;
  return underEmulator() ? MAX_EMULATED_RUNS : MAX_RUNS;
}

struct Scenario {
  std::string name;
  std::string program;                   // its name, as its messages give it
  const built::Host *host;               // null for a lesson
  std::vector<std::string> argv;         // the command line
  RunOptions options;                    // the normal run
  const built::Lesson *lesson = nullptr; // null for a host
};

void PrintTo(const Scenario &scenario, std::ostream *os) {
  *os << scenario.name;
}

// The host on its first example.
Scenario onExample(const built::Host &host) {
  return {std::string(host.name) + "_Example",
          host.name,
          &host,
          {host.path},
          exampleRun(firstExample(host))};
}

// A lesson on its main path.
Scenario onMainPath(const built::Lesson &lesson) {
  return {std::string(lesson.name) + "_Lesson",
          lesson.name,
          nullptr,
          lessonArgv(lesson),
          lessonRun(lesson),
          &lesson};
}

// A scenario of the host's own, with these options.
Scenario ofHost(const std::string &name, const built::Host &host,
                RunOptions options) {
  return {name, host.name, &host, {host.path}, std::move(options)};
}

std::vector<Scenario> scenarios() {
  std::vector<Scenario> all;
  for (const built::Host &host : built::HOSTS)
    all.push_back(onExample(host));
  const built::Host &callbridge = registeredHost("callbridge");
  all.push_back(ofHost("callbridge_LongText", callbridge,
                       {.files = {{scriptPath(callbridge),
                                   "function modifyData(x, y, s)\n"
                                   "  return x * y, s .. string.rep('!', "
                                   "100000)\n"
                                   "end\n"}}}));
  // Longer than the length from which linerun compiles a line from a Lua
  // string of its own.
  all.push_back(ofHost(
      "linerun_LongLine", registeredHost("linerun"),
      {.input = "s = '" + std::string(20000, 'x') + "'\n" + "print(#s)\n"}));
  for (const built::Lesson &lesson : built::LESSONS)
    if (*lesson.argument == '\0')
      all.push_back(onMainPath(lesson));
  return all;
}

enum class Mode { Transient, Persistent };

const char *modeName(Mode mode) {
  return mode == Mode::Transient ? "transient" : "persistent";
}

RunResult runFailing(const Scenario &scenario,
                     std::vector<std::pair<std::string, std::string>> env) {
  RunOptions options = scenario.options;
  options.env.emplace_back("LD_PRELOAD", FAILALLOC);
  options.env.insert(options.env.end(), env.begin(), env.end());
  return runProgram(scenario.argv, options);
}

// The normal run's allocations, counted by failalloc.so.
unsigned long countAllocations(const Scenario &scenario) {
  const ScratchDir dir("luahosts-count");
  const std::string file = (dir.path() / "count").string();
  const RunResult counted = runFailing(scenario, {{"LUAHOSTS_COUNT_TO", file}});
  EXPECT_EQ(counted, runProgram(scenario.argv, scenario.options))
      << "failalloc.so changed the normal run";
  return std::stoul(fileContents(file));
}

// The Ns to fail: all of them, or maxRuns() spread evenly over them.
std::vector<unsigned long> failurePoints(unsigned long count) {
  std::vector<unsigned long> points;
  const unsigned long runs = std::min(count, maxRuns());
  for (unsigned long i = 0; i < runs; ++i)
    points.push_back(1 + i * count / runs);
  return points;
}

// What each line of the input printed in the normal run: the output of the
// input's first lines, one line more at a time, less that of the lines
// before.
std::vector<std::string> outputPerLine(const Scenario &scenario) {
  std::vector<std::string> outputs;
  std::string before;
  const std::string &input = scenario.options.input;
  for (std::size_t end = input.find('\n'); end != std::string::npos;
       end = input.find('\n', end + 1)) {
    RunOptions options = scenario.options;
    options.input = input.substr(0, end + 1);
    const std::string out = runProgram(scenario.argv, options).out;
    outputs.push_back(out.substr(std::min(before.size(), out.size())));
    before = out;
  }
  return outputs;
}

// Whether the output is what the normal run printed, less what some lines
// did not print in full: each line's part is all or a start of its own.
bool fromWhatLinesPrint(const std::string &out,
                        const std::vector<std::string> &perLine) {
  std::vector<bool> reachable(out.size() + 1, false);
  reachable[0] = true;
  for (const std::string &line : perLine) {
    std::vector<bool> next(out.size() + 1, false);
    for (std::size_t at = 0; at <= out.size(); ++at) {
      if (!reachable[at])
        continue;
      for (std::size_t k = 0; k <= line.size() && at + k <= out.size(); ++k) {
        if (k > 0 && out[at + k - 1] != line[k - 1])
          break;
        next[at + k] = true;
      }
    }
    reachable = next;
  }
  return reachable[out.size()];
}

struct Judge {
  const Scenario &scenario;
  RunResult normal;
  std::vector<std::string> perLine; // for a host that reads standard input

  const std::string &program() const { return scenario.program; }

  // The outcome's name, or none when it is not one that the docs list.
  std::optional<std::string> outcome(const RunResult &run) const {
    if (run == normal)
      return "normal";
    if (run.err ==
            program() + ": cannot create Lua state: not enough memory\n" &&
        run.out.empty() && run.status == 1)
      return "no state";
    if (scenario.host == nullptr)
      return lessonOutcome(run);
    return scenario.host->readsInput ? lineOutcome(run) : scriptOutcome(run);
  }

  // Whether the output is what the normal run printed up to where the run
  // failed, a line cut short included, then only whole lines that the
  // normal run prints too: those of the finalizers that lua_close runs.
  bool fromNormalOutput(const std::string &out) const {
    const std::vector<std::string> lines = linesOf(normal.out);
    const std::set<std::string> known(lines.begin(), lines.end());
    const std::size_t common =
        std::mismatch(out.begin(), out.end(), normal.out.begin(),
                      normal.out.end())
            .first -
        out.begin();
    for (std::size_t split = 0; split <= common; ++split) {
      const std::string rest = out.substr(split);
      const std::vector<std::string> restLines = linesOf(rest);
      if (rest.empty() || (rest.ends_with('\n') &&
                           std::all_of(restLines.begin(), restLines.end(),
                                       [&](const std::string &line) {
                                         return known.contains(line);
                                       })))
        return true;
    }
    return false;
  }

  // Ended having printed only what it would have (fromNormalOutput):
  // through the panic line, or with the message of an error that it caught
  // after its name, as "calling: lua_cpcall: status 4: not enough memory".
  std::optional<std::string> lessonOutcome(const RunResult &run) const {
    if (run.status != 1 || !fromNormalOutput(run.out))
      return std::nullopt;
    const std::string message = "not enough memory";
    if (run.err == panicLine(message))
      return "panic: " + message;
    if (run.err.starts_with(program() + ": ") &&
        run.err.ends_with(": " + message + "\n") &&
        linesOf(run.err).size() == 1)
      return "caught: " + message;
    return std::nullopt;
  }

  // Ended through the panic line, having printed only what it would have.
  std::optional<std::string> scriptOutcome(const RunResult &run) const {
    if (run.status != 1 || !normal.out.starts_with(run.out))
      return std::nullopt;
    const std::string script = scriptPath(*scenario.host);
    const std::string cannotOpen =
        "cannot open " + script + ": " + std::strerror(ENOMEM);
    const std::string messages[] = {
        "not enough memory", "cannot run config file: not enough memory",
        "cannot run config file: " + cannotOpen, "error in function "};
    for (const std::string &message : messages)
      if (run.err == panicLine(message))
        return "panic: " + message;
    return std::nullopt;
  }

  // Went on after the lines that failed, or ended at the start or when the
  // line buffer could not grow.
  std::optional<std::string> lineOutcome(const RunResult &run) const {
    if (!fromWhatLinesPrint(run.out, perLine))
      return std::nullopt;
    if (run.status == 0 && run.err != normal.err)
      return "lines failed";
    if (run.status == 1 &&
        run.err.ends_with(readErrorLine(program(), std::strerror(ENOMEM))))
      return "read error";
    if (run.status == 1 && run.err == panicLine("not enough memory"))
      return "panic: not enough memory";
    return std::nullopt;
  }
};

class FaultSweep : public testing::TestWithParam<std::tuple<Scenario, Mode>> {};

TEST_P(FaultSweep, EveryAllocationFailsCleanly) {
  if (underChecker())
    GTEST_SKIP() << "its thousands of runs are left out under a checker: "
                    "valgrind takes most of a second for each, and brings an "
                    "allocator of its own";
  const auto &[scenario, mode] = GetParam();
  if (scenario.lesson != nullptr && endsAtItsMisuse(*scenario.lesson))
    GTEST_SKIP() << "the runtime ends the lesson at its push past the space, "
                    "before any allocation could fail";
  const bool readsInput = scenario.host != nullptr && scenario.host->readsInput;
  const Judge judge{scenario, runProgram(scenario.argv, scenario.options),
                    readsInput ? outputPerLine(scenario)
                               : std::vector<std::string>{}};
  ASSERT_EQ(judge.normal.status, 0) << judge.normal.err;
  const unsigned long count = countAllocations(scenario);
  std::map<std::string, int> outcomes;
  for (const unsigned long n : failurePoints(count)) {
    const RunResult run =
        runFailing(scenario, {{"LUAHOSTS_FAIL_AT", std::to_string(n)},
                              {"LUAHOSTS_FAIL_MODE", modeName(mode)}});
    const std::optional<std::string> outcome = judge.outcome(run);
    if (!outcome)
      ADD_FAILURE() << "allocation " << n << " failing (" << modeName(mode)
                    << "): " << testing::PrintToString(run);
    ++outcomes[outcome.value_or("FAULT")];
  }
  std::printf("%s, %s, %lu allocations:", scenario.name.c_str(), modeName(mode),
              count);
  for (const auto &[outcome, runs] : outcomes)
    std::printf(" %s %d;", outcome.c_str(), runs);
  std::printf("\n");
}

INSTANTIATE_TEST_SUITE_P(Hosts, FaultSweep,
                         testing::Combine(testing::ValuesIn(scenarios()),
                                          testing::Values(Mode::Transient,
                                                          Mode::Persistent)),
                         [](const auto &test) {
                           return std::get<0>(test.param).name + "_" +
                                  modeName(std::get<1>(test.param));
                         });

} // namespace
