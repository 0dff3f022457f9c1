// luahosts-trace --check on every case of misuse (tests/misuse/misuse.cpp),
// which breaks one rule of the C API on demand: the one report of the case's
// check, at the very line of misuse.cpp that breaks it, and otherwise the
// plain run's output and end. On the checked runtimes, whose own checks end
// a program at the call that breaks one, the checker misses none of them.
#include <algorithm>
#include <csignal>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "misuse_cases.hpp"
#include "records.hpp"
#include "traces.hpp"

namespace {

enum class Severity { Error, Warning };

struct Check {
  const char *name;
  Severity severity;
};

constexpr Check CHECKS[] = {
#define CHECK(id, name, severity) {name, Severity::severity},
#include "checks.def"
#undef CHECK
};

const Check *checkNamed(std::string_view name) {
  for (const Check &check : CHECKS)
    if (name == check.name)
      return &check;
  return nullptr;
}

// luahosts-trace's status where --check reported an error: see
// luahosts-trace(1).
constexpr int CHECK_STATUS = 99;

// Whether the build runs on runtimes that check their API calls.
constexpr bool ON_CHECKED_RUNTIMES = *CHECKED_RUNTIMES != '\0';

// What luahosts-trace --check wrote on standard error: its reports, each
// with its detail lines, its counts of the sites reported more than once,
// and the rest, the program's own.
struct Report {
  std::string site;
  std::string severity; // REPORT_ERROR or REPORT_WARNING
  std::string message;
  std::string check;
  std::vector<std::string> details;
};

struct Count {
  std::string site;
  std::string check;
  int times = 0;
};

struct Reports {
  std::vector<Report> reports;
  std::vector<Count> counts;
  std::vector<std::string> rest;
};

Reports readReports(const std::string &err) {
  static const std::regex REPORT("^" + std::string(REPORT_PREFIX) + "(.+?)(" +
                                 REPORT_ERROR + "|" + REPORT_WARNING +
                                 R"()(.*) \[([a-z-]+)\]$)");
  static const std::regex COUNT(
      "^" + std::string(REPORT_PREFIX) +
      R"((.+): \[([a-z-]+)\] ([0-9]+) times in all$)");
  Reports read;
  for (const std::string &line : linesOf(err)) {
    std::smatch match;
    if (line.starts_with(REPORT_DETAIL) && !read.reports.empty() &&
        read.rest.empty())
      read.reports.back().details.push_back(line);
    else if (std::regex_match(line, match, REPORT))
      read.reports.push_back({match[1], match[2], match[3], match[4], {}});
    else if (std::regex_match(line, match, COUNT))
      read.counts.push_back({match[1], match[2], std::stoi(match[3])});
    else
      read.rest.push_back(line);
  }
  return read;
}

// The site of the case's call as luahosts-trace names it.
std::string siteOf(const MisuseCase &misuse) {
  return misuseSource() + ":" + std::to_string(misuse.line);
}

// The function of the C API that the marked line calls.
std::string calledAt(const MisuseCase &misuse) {
  const std::vector<std::string> lines = linesOf(fileContents(misuseSource()));
  static const std::regex CALL(R"(\b(lua[L]?_[a-z]+)\()");
  std::smatch call;
  const std::string &line = lines.at(misuse.line - 1);
  return std::regex_search(line, call, CALL) ? std::string(call[1]) : "";
}

RunResult runPlain(const std::string &name) {
  return runProgram({MISUSE, name});
}

RunResult runChecked(const std::string &name) {
  RunOptions options;
  prepareTracedRun(options);
  return runProgram({built::TRACER, "--check", MISUSE, name}, options);
}

// That the run reports the case's check at its line, and nothing else: the
// first line of the report, the call and the stack in its detail lines, and
// a count of that site's further runs if there were any.
testing::AssertionResult reportsTheCase(const MisuseCase &misuse,
                                        const Reports &read) {
  const Check *check = checkNamed(misuse.check);
  if (check == nullptr)
    return testing::AssertionFailure() << "no check " << misuse.check;
  if (read.reports.size() != 1)
    return testing::AssertionFailure()
           << read.reports.size() << " reports, not one";
  const Report &report = read.reports[0];
  const std::string severity =
      check->severity == Severity::Error ? REPORT_ERROR : REPORT_WARNING;
  if (report.site != siteOf(misuse) || report.check != misuse.check ||
      report.severity != severity || report.message.empty())
    return testing::AssertionFailure()
           << "a report of [" << report.check << "] at " << report.site
           << " with \"" << report.severity << "\" and \"" << report.message
           << "\", not of [" << misuse.check << "] at " << siteOf(misuse)
           << " with \"" << severity << "\"";
  const std::string call = std::string(REPORT_DETAIL) + calledAt(misuse) + "(";
  if (report.details.empty() || !report.details[0].starts_with(call))
    return testing::AssertionFailure()
           << "no detail line of the call, which begins " << call;
  if (std::none_of(report.details.begin(), report.details.end(),
                   [](const std::string &line) {
                     return line.find("/* stack") != std::string::npos;
                   }))
    return testing::AssertionFailure() << "no detail line shows the stack";
  for (const Count &count : read.counts)
    if (count.site != report.site || count.check != report.check ||
        count.times < 2)
      return testing::AssertionFailure()
             << "a count of [" << count.check << "] at " << count.site << ", "
             << count.times << " times";
  return testing::AssertionSuccess();
}

// The status of luahosts-trace --check on a run that reported the check,
// from the plain run's: the program's own end where it did not end itself.
int checkedStatus(const MisuseCase &misuse, const RunResult &plain) {
  if (plain.status != 0)
    return plain.status;
  return checkNamed(misuse.check)->severity == Severity::Error ? CHECK_STATUS
                                                               : plain.status;
}

TEST(CheckTable, HasACaseForEveryCheckAndOnlyThose) {
  const std::vector<MisuseCase> cases = misuseCases();
  ASSERT_FALSE(cases.empty()) << "no marked case in " << misuseSource();
  for (const Check &check : CHECKS)
    EXPECT_TRUE(std::any_of(cases.begin(), cases.end(),
                            [&check](const MisuseCase &misuse) {
                              return misuse.check == check.name;
                            }))
        << "no case of " << check.name;
  for (const MisuseCase &misuse : cases) {
    EXPECT_NE(checkNamed(misuse.check), nullptr)
        << misuse.name << ": no check " << misuse.check;
    EXPECT_NE(calledAt(misuse), "") << misuse.name << ": no call at its mark";
  }
  // Those that misuse runs, and no other.
  std::string names = std::string(KEEPS_THE_RULES) + "\n";
  for (const MisuseCase &misuse : cases)
    names += misuse.name + "\n";
  EXPECT_EQ(runProgram({MISUSE, "list"}), (RunResult{names, "", 0}));
}

using CheckTableTest = LauncherTest;

TEST_F(CheckTableTest, ACaseThatKeepsTheRulesRunsAsPlainWithoutAWord) {
  EXPECT_EQ(runChecked(KEEPS_THE_RULES), runPlain(KEEPS_THE_RULES));
}

class CheckTableCases : public LauncherTest,
                        public testing::WithParamInterface<MisuseCase> {};

TEST_P(CheckTableCases, ReportTheCheckAtItsLineAndChangeNothing) {
  const MisuseCase &misuse = GetParam();
  const RunResult plain = runPlain(misuse.name);
  const RunResult checked = runChecked(misuse.name);
  const Reports read = readReports(checked.err);
  EXPECT_TRUE(reportsTheCase(misuse, read)) << checked.err;
  EXPECT_EQ(checked.out, plain.out);
  EXPECT_EQ(checked.status, checkedStatus(misuse, plain)) << checked.err;
  // What the program wrote itself, where it ended by itself or by its
  // runtime's check, and not where a crash report of a sanitizer, say,
  // names its process.
  if (plain.status == 0 || stoppedByTheLibrary(plain)) {
    EXPECT_EQ(read.rest, linesOf(plain.err));
  }
}

INSTANTIATE_TEST_SUITE_P(Misuse, CheckTableCases,
                         testing::ValuesIn(misuseCases()),
                         [](const auto &test) { return testName(test.param); });

// The checked runtimes as the checker's oracle: every case that one ends at
// its call is one that the checker reports, the checker's report written
// before the runtime ends the program.
TEST_F(CheckTableTest, ReportsEveryCaseThatTheCheckedRuntimeStops) {
  if (!ON_CHECKED_RUNTIMES)
    GTEST_SKIP() << "the build's runtimes do not check their API calls";
  std::string stopped;
  for (const MisuseCase &misuse : misuseCases()) {
    const RunResult plain = runPlain(misuse.name);
    if (!stoppedByTheLibrary(plain))
      continue;
    stopped += (stopped.empty() ? "" : " ") + misuse.name;
    const RunResult checked = runChecked(misuse.name);
    const Reports read = readReports(checked.err);
    EXPECT_TRUE(reportsTheCase(misuse, read))
        << misuse.name << ", which " << built::RUNTIME
        << " stops with: " << plain.err << checked.err;
    EXPECT_EQ(checked.status, plain.status) << misuse.name;
    EXPECT_EQ(read.rest, linesOf(plain.err)) << misuse.name;
  }
  RecordProperty("stopped", stopped);
  std::printf("%s with its checks stops: %s\n", built::RUNTIME,
              stopped.c_str());
}

} // namespace
