// luahosts-trace --check on every case of misuse (tests/misuse/misuse.cpp),
// which breaks one rule of the C API on demand: the one report of the case's
// check, at the very line of misuse.cpp that breaks it, and otherwise the
// plain run's output and end, which the plain trace keeps too. On the
// checked runtimes, whose own checks end a program at the call that breaks
// one, the checker misses none of them.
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

constexpr std::size_t REPORT_DETAIL_SIZE = sizeof REPORT_DETAIL - 1;

// The check whose reports cannot show the stack: the state is gone.
constexpr char CLOSED_STATE[] = "closed-state";

// luahosts-trace's status where --check reported an error: see
// luahosts-trace(1).

// A run's status past this is 128 and the signal that ended it (RunResult).
constexpr int SIGNALLED = 128;

// Whether the build runs on runtimes that check their API calls.
constexpr bool ON_CHECKED_RUNTIMES = *built::CHECKED_RUNTIMES != '\0';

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
  bool inReport = false; // whether the line before was a report's
  for (const std::string &line : linesOf(err)) {
    std::smatch match;
    if (inReport && line.starts_with(REPORT_DETAIL)) {
      read.reports.back().details.push_back(line);
      continue;
    }
    inReport = std::regex_match(line, match, REPORT);
    if (inReport)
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

// The lines of misuse.cpp.
const std::vector<std::string> &misuseLines() {
  static const std::vector<std::string> lines =
      linesOf(fileContents(misuseSource()));
  return lines;
}

// The statement on the source line, without its indentation and comment.
std::string statementOn(const std::string &line) {
  static const std::regex STATEMENT(R"(^ *(.*?) *(//.*|/\*.*)?$)");
  std::smatch statement;
  return std::regex_match(line, statement, STATEMENT) ? statement[1].str()
                                                      : line;
}

// The function of the C API that the marked line calls; "" where it is
// the head of a C function instead.
std::string calledAt(const MisuseCase &misuse) {
  static const std::regex CALL(R"(\b(lua[L]?_[a-z]+)\()");
  std::smatch call;
  const std::string &line = misuseLines().at(misuse.line - 1);
  return std::regex_search(line, call, CALL) ? call[1].str() : "";
}

// The first return statement after the marked line: that of the C function
// whose head it is.
std::string returnAfter(const MisuseCase &misuse) {
  const std::vector<std::string> &lines = misuseLines();
  for (auto line = lines.begin() + misuse.line; line != lines.end(); ++line)
    if (const std::string statement = statementOn(*line);
        statement.starts_with("return "))
      return statement;
  return "";
}

// The calls that the trace shows at the case's site, as a report's detail
// line begins: without their results, the stack after them or the site.
std::vector<std::string> tracedCallsAt(const MisuseCase &misuse,
                                       const std::string &trace) {
  const std::string site = "  " + siteOf(misuse);
  std::vector<std::string> calls;
  for (const std::string &line : linesOf(trace)) {
    if (!line.ends_with(site))
      continue;
    // A nested call is indented.
    const std::size_t start = line.find_first_not_of(' ');
    std::string call =
        callPart(line.substr(start, line.size() - site.size() - start));
    if (const std::size_t result = call.find(") = ");
        result != std::string::npos)
      call.resize(result + 1);
    calls.push_back(call);
  }
  return calls;
}

RunResult runPlain(const std::string &name) {
  return runProgram({MISUSE, name});
}

// The calls that the trace with -l shows at the case's site, and whether
// the runtime stopped the program at one, which then has no line.
struct TracedCalls {
  std::vector<std::string> calls;
  bool stopped = false;
};

TracedCalls tracedCalls(const MisuseCase &misuse) {
  const Traced traced = runTraced({MISUSE, misuse.name}, {}, {"-l"});
  return {tracedCallsAt(misuse, traced.trace),
          static_cast<bool>(stoppedByTheLibrary(traced.run))};
}

RunResult runChecked(const std::string &name) {
  RunOptions options;
  prepareTracedRun(options);
  return runProgram({built::TRACER, "--check", MISUSE, name}, options);
}

// That the call in a report's detail line is the case's as the trace writes
// it, where the trace shows it with the same name: the trace's line of a
// call is written when it returns, and names a state that lua_close closed
// as a new one. A call that the runtime stopped never returned: the report,
// made before it, is of that call, which the trace shows nowhere. A C
// function's return is written as its source has it.
testing::AssertionResult writesTheCall(const MisuseCase &misuse,
                                       const std::string &call) {
  const std::string called = calledAt(misuse);
  if (called.empty()) {
    if (call == returnAfter(misuse))
      return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "the detail line's " << call << ", not " << returnAfter(misuse);
  }
  if (!call.starts_with(called + "("))
    return testing::AssertionFailure()
           << "the detail line's call " << call << ", not of " << called;
  const TracedCalls traced = tracedCalls(misuse);
  const bool shown = std::find(traced.calls.begin(), traced.calls.end(),
                               call) != traced.calls.end();
  if (traced.stopped && shown)
    return testing::AssertionFailure()
           << "the detail line's call " << call
           << ", which returned before the runtime stopped another";
  if (traced.calls.empty() || misuse.check == CLOSED_STATE || shown ||
      traced.stopped)
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the detail line's call " << call
                                     << ", which the trace shows nowhere there";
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
  // The call as the trace writes it, or the return as the source has it,
  // then the stack, which a closed state has no more.
  static const std::regex DETAIL(R"((.*?)(  /\* stack(: .*| empty) \*/)?)");
  std::smatch detail;
  if (report.details.empty() ||
      !std::regex_match(report.details[0], detail, DETAIL))
    return testing::AssertionFailure() << "no detail line";
  const std::string call = detail[1].str().substr(REPORT_DETAIL_SIZE);
  if (const testing::AssertionResult written = writesTheCall(misuse, call);
      !written)
    return written;
  if (!detail[2].matched && misuse.check != CLOSED_STATE)
    return testing::AssertionFailure() << "no stack in the detail line";
  for (const Count &count : read.counts)
    if (count.site != report.site || count.check != report.check ||
        count.times < 2)
      return testing::AssertionFailure()
             << "a count of [" << count.check << "] at " << count.site << ", "
             << count.times << " times";
  return testing::AssertionSuccess();
}

// The status of luahosts-trace --check on a run that reported the check,
// from the plain run's: the signal that ended the program passed on, or
// else CHECK_STATUS for an error (where the program exited by itself, even
// with a status of its own, as a sanitizer makes it exit when the runtime
// crashes), the program's own status for a warning.
int checkedStatus(const MisuseCase &misuse, const RunResult &plain) {
  if (plain.status > SIGNALLED)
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
    EXPECT_TRUE(!calledAt(misuse).empty() || !returnAfter(misuse).empty())
        << misuse.name << ": neither a call nor a C function marked";
  }
  // Those that misuse runs, and no other.
  std::string names = std::string(KEEPS_THE_RULES) + "\n";
  for (const MisuseCase &misuse : cases)
    names += misuse.name + "\n";
  EXPECT_EQ(runProgram({MISUSE, "list"}), (RunResult{names, "", 0}));
}

// misuse links the library as the hosts do: where they have it linked in,
// none of its calls can be checked.
class CheckTableTest : public LauncherTest {
protected:
  void SetUp() override {
    LauncherTest::SetUp();
    if (!IsSkipped() && hostsLinkTheLibrary())
      GTEST_SKIP() << "misuse has the Lua library linked into it, as the "
                      "hosts have: its calls cannot be checked";
  }
};

TEST_F(CheckTableTest, ACaseThatKeepsTheRulesRunsAsPlainWithoutAWord) {
  EXPECT_EQ(runChecked(KEEPS_THE_RULES), runPlain(KEEPS_THE_RULES));
}

class CheckTableCases : public CheckTableTest,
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

// The plain trace, which checks nothing, changes nothing either, whatever
// the stack that a misuse leaves it to show.
TEST_P(CheckTableCases, TracedRunAsPlain) {
  const MisuseCase &misuse = GetParam();
  const RunResult plain = runPlain(misuse.name);
  const Traced traced = runTraced({MISUSE, misuse.name});
  EXPECT_EQ(traced.run.out, plain.out);
  EXPECT_EQ(traced.run.status, plain.status) << traced.run.err;
  if (plain.status == 0 || stoppedByTheLibrary(plain)) {
    EXPECT_EQ(traced.run.err, plain.err);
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
