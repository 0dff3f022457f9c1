#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lua_library.hpp"
#include "odd_bytes.hpp"
#include "run.hpp"

namespace {

const built::Host &CALLBRIDGE = registeredHost("callbridge");
const std::string PATH = scriptPath(CALLBRIDGE);
const std::string CALL_FAILED = "error in function ";

// What load prints, then what main prints.
std::string printed(int number, const std::string &text) {
  const std::string n = std::to_string(number);
  return "the number is " + n + "\nthe string is " + text + "\nnumber is " + n +
         "\nThe String is " + text + "\n";
}

RunResult success(int number, const std::string &text,
                  const std::string &before = "") {
  return {before + printed(number, text), "", 0};
}

// A script defining modifyData(a, b, s) with this body.
std::string modifyData(const std::string &body) {
  return "function modifyData(a, b, s)\n  " + body + "\nend\n";
}

std::vector<ScriptCase> cases() {
  std::vector<ScriptCase> all = {
      {"ProductAndJoinedText", modifyData("return a * b, s .. 'world'"),
       success(30, "Hello to world")},
      {"ArgumentsAsPassed",
       "function modifyData(...)\n"
       "  local a, b, s = ...\n"
       "  return select('#', ...), type(a) .. ' ' .. a .. ' ' .. type(b) ..\n"
       "    ' ' .. b .. ' ' .. type(s) .. ' [' .. s .. ']'\n"
       "end\n",
       success(3, "number 5 number 6 string [Hello to ]")},
      // The text is pushed by its length: no zero byte after it.
      {"ArgumentBytes",
       modifyData("return #s, table.concat({s:byte(1, -1)}, ' ')"),
       success(9, "72 101 108 108 111 32 116 111 32")},
      {"OneResultOnly", modifyData("return a * b"), success(30, "(null)")},
      {"NoResults", modifyData("return"), success(0, "(null)")},
      {"SevenTwice", modifyData("return 7, 7"), success(7, "7")},
      {"NumericStringFirst", modifyData("return ' 42 ', ''"), success(42, "")},
      {"NonNumericFirst", modifyData("return 'forty-two', s"),
       success(0, "Hello to ")},
      {"TableFirst", modifyData("return {}, s"), success(0, "Hello to ")},
      {"FractionSecond", modifyData("return 1, 0.1"),
       success(1, libraryNumberText(0.1))},
      {"BooleanSecond", modifyData("return 1, true"), success(1, "(null)")},
      {"ExtraResultsDropped", modifyData("return 1, 'kept', 'dropped'"),
       success(1, "kept")},
      {"FunctionOutputComesFirst",
       modifyData("print('called with ' .. a .. ', ' .. b)\n"
                  "  return a + b, s .. 'you'"),
       success(11, "Hello to you", "called with 5, 6\n")},
      // A fresh text that only the results refer to, with the collector
      // set to run at every allocation.
      {"TextSurvivesCollection",
       "collectgarbage('setpause', 0)\n"
       "collectgarbage('setstepmul', 1000000)\n" +
           modifyData("local text = s .. string.rep('!', 3)\n"
                      "  s = nil\n"
                      "  collectgarbage('collect')\n"
                      "  return a - b, text"),
       success(-1, "Hello to !!!")},
      {"MissingScript", std::nullopt,
       configFailure("cannot open " + PATH + ": " + std::strerror(ENOENT))},
      {"ScriptFails", "error('not today', 0)\n", configFailure("not today")},
      {"NoModifyData", "function modifydata() return 1, 'x' end\n",
       fatal(CALL_FAILED)},
      {"ModifyDataNotCallable", "modifyData = 42\n", fatal(CALL_FAILED)},
      {"ModifyDataRaises", modifyData("error('cannot modify ' .. s)"),
       fatal(CALL_FAILED)},
      {"ModifyDataRaisesATable", modifyData("error({})"), fatal(CALL_FAILED)},
  };
  return all;
}

class CallbridgeTest : public ScriptDirTest<ScriptCase> {};

TEST_P(CallbridgeTest, OutputErrorAndStatus) {
  EXPECT_EQ(runScriptCase(CALLBRIDGE, GetParam()), GetParam().expected);
}

// The fuzzing trusts the twin to do what the host does.
TEST_P(CallbridgeTest, TwinAgrees) {
  EXPECT_EQ(runTwinCase(CALLBRIDGE, GetParam()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Scripts, CallbridgeTest, testing::ValuesIn(cases()),
                         [](const auto &test) { return test.param.name; });

class CallbridgeTextTest : public ScriptDirTest<OddString> {};

// The text is printed with %s, from the library's string and from the
// host's copy alike: up to its first zero byte, with the bytes from 0x80 up
// as they are.
TEST_P(CallbridgeTextTest, SecondResultPrintedAsACString) {
  const OddString &text = GetParam();
  const ScriptCase given = {
      "", modifyData("return 1, " + luaLiteral(text.bytes)), {}};
  const RunResult expected = success(1, asCString(text.bytes));
  EXPECT_EQ(runScriptCase(CALLBRIDGE, given), expected);
  // The fuzzing trusts the twin to do the same.
  EXPECT_EQ(runTwinCase(CALLBRIDGE, given), expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, CallbridgeTextTest,
                         testing::ValuesIn(oddTexts()),
                         [](const auto &test) { return test.param.name; });

// Under a cap on its address space, the host's copy of a 64 MiB text is
// one allocation too many for Lua 5.1, whose heap then holds the text and
// the garbage of making it; LuaJIT's holds less, and the copy fits. Either
// the run completes, or it ends as when the library runs out, having
// printed only what it read: never by an abort.
TEST(Callbridge, LongTextUnderAMemoryCap) {
  if (const auto reason = withoutScriptDir())
    GTEST_SKIP() << *reason;
  if (const char *reason = withoutMemoryLimits())
    GTEST_SKIP() << reason;
  constexpr std::size_t TEXT_LENGTH = 64 << 20;
  const RunResult run = runHost(
      CALLBRIDGE.path,
      {.files = {{PATH, modifyData("local kib = string.rep('x', 1024)\n"
                                   "  return a * b, string.rep(kib, " +
                                   std::to_string(TEXT_LENGTH >> 10) + ")")}},
       .memoryLimit = 256 << 20});
  const std::string text(TEXT_LENGTH, 'x');
  const std::string read = "the number is 30\nthe string is " + text + "\n";
  const bool copied = run.status == 0;
  EXPECT_EQ(run.err, copied ? "" : panicLine("not enough memory"));
  EXPECT_EQ(run.status, copied ? 0 : 1);
  // Compared without printing 64 MiB when they differ.
  EXPECT_TRUE(
      run.out ==
      (copied ? read + "number is 30\nThe String is " + text + "\n" : read))
      << run.out.size() << " bytes on standard output";
  if (built::RUNTIME == std::string_view("lua5.1")) {
    EXPECT_FALSE(copied) << "the copy was meant not to fit";
  }
}

// The copies above are shown whole only where new memory holds no zeros:
// the suite runs its programs with glibc's MALLOC_PERTURB_ set, so that a
// copy without its terminating zero runs on into the filling. It must reach
// the hosts.
TEST(Callbridge, RunsWithNewMemoryFilled) {
  if (ON_WINDOWS)
    GTEST_SKIP() << "MALLOC_PERTURB_ is glibc's";
  const char *perturb = std::getenv("MALLOC_PERTURB_");
  ASSERT_NE(perturb, nullptr) << "the suite runs without MALLOC_PERTURB_";
  const RunResult run = runHost(
      CALLBRIDGE.path,
      {.files = {
           {PATH, modifyData("return 0, os.getenv('MALLOC_PERTURB_')")}}});
  EXPECT_EQ(run, success(0, perturb));
}

TEST(Callbridge, WriteErrorIsNotSuccess) {
  if (const auto reason = withoutScriptDir())
    GTEST_SKIP() << *reason;
  if (!hasFullDevice())
    GTEST_SKIP() << NO_FULL_DEVICE;
  const RunResult run =
      runHost(CALLBRIDGE.path, {.files = {{PATH, modifyData("return 1, 'x'")}},
                                .out = fullDevice()});
  EXPECT_EQ(run.err, fullOutputLine("callbridge", printed(1, "x")));
  EXPECT_EQ(run.status, 1);
}

} // namespace
