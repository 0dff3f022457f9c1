// Running programs under the tracer of the C API, luahosts-trace, and
// reading what it wrote: for the tests of the tracer.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run.hpp"

// Why the tracer cannot run here at all; none where it can.
std::optional<std::string> withoutTracer();

// Whether the build's hosts have the Lua library linked into them, where
// none of their calls can be traced.
bool hostsLinkTheLibrary();

inline constexpr char HOSTS_LINK_THE_LIBRARY[] =
    "the hosts have the Lua library linked into them: their trace holds only "
    "the notice that says so";

inline constexpr char TRACER_CANNOT_START_THEM[] =
    "the tracer cannot start a program that runs through a launcher; the "
    "auditor alone is tested there";

// The fixture of the tracer's tests, which skip where it cannot run.
class TraceTest : public testing::Test {
protected:
  void SetUp() override {
    if (const std::optional<std::string> reason = withoutTracer())
      GTEST_SKIP() << *reason;
  }
};

// The fixture of the tests that need luahosts-trace itself, which skip
// where it cannot start the programs as the tests do: there the auditor is
// given to the launcher that starts them.
class LauncherTest : public TraceTest {
protected:
  void SetUp() override {
    TraceTest::SetUp();
    if (IsSkipped())
      return;
    if (!tracerStartsPrograms())
      GTEST_SKIP() << TRACER_CANNOT_START_THEM;
  }
};

template <typename Param>
class TraceTestWithParam : public TraceTest,
                           public testing::WithParamInterface<Param> {};

// A traced run, and the trace, written apart from the program's streams.
struct Traced {
  RunResult run;
  std::string trace;
};

// Runs argv with the tracer, the trace kept apart in a file; `tracerOptions`
// go to the tracer before the program.
Traced runTraced(const std::vector<std::string> &argv, RunOptions options = {},
                 const std::vector<std::string> &tracerOptions = {});

// Whether the lines hold the expected ones in their order, others between.
testing::AssertionResult holdsInOrder(const std::vector<std::string> &lines,
                                      const std::vector<std::string> &wanted);

bool isNotice(const std::string &line, const char *what);

// Why the errors that the library raises inside traced calls cannot be
// traced here, or null where they can: on LuaJIT, on a CPU whose unwinder
// stops at the tracer's frames, the library ends the program instead, and
// the trace says so when a program starts. Asked of slotview's trace once.
const char *errorsStopAtTheTracer();

// The line without the number of the process that wrote it, which the
// lines of every process but the traced program begin with.
std::string withoutProcess(const std::string &line);

// The trace's lines but its notices, whichever process wrote them.
std::vector<std::string> callsOf(const std::string &trace);

// The line without the stack that follows the call, and any result.
std::string callPart(const std::string &line);

// The lines each with callPart.
std::vector<std::string> callParts(const std::vector<std::string> &lines);

// The mark that the Lua 5.1 manual (built::LUA_MANUAL) gives each function
// of the C API that it documents, by name, read here as a reader sees it:
// the text of the span of class "apii" after the function's heading, its
// tags removed and its entities decoded.
using Marks = std::map<std::string, std::string>;
const Marks &manualMarks();

// The line of a trace as -m writes it, from the line without -m: the
// manual's mark of the function called, where it gives one, after the call
// and its result.
std::string withMark(const std::string &line);
