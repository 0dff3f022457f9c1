// The stock interpreter of the build's runtime started through the build's
// auditor, luahosts-trace --check, on programs that use the C API rightly:
// the test programs of Debian's source of Lua 5.1, with the input that
// they need, and Debian's C modules lua-cjson and LuaFileSystem in use
// (tests/stock/). A checked run writes, and ends, exactly as the plain one
// does: a report on any of them would be a false one.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run.hpp"
#include "variables.hpp"

namespace {

namespace fs = std::filesystem;

// A run of the interpreter: its arguments, its standard input and how the
// plain run ends: with that status, having written no error for status 0,
// or as the runtime has it (none).
struct Case {
  const char *name;
  std::vector<std::string> args;
  std::string input;
  std::optional<int> status = 0;
};

std::string testName(const Case &c) {
  if (*c.name != '\0')
    return c.name;
  std::string name = c.args[0].substr(0, c.args[0].find('.'));
  name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
  name[0] = static_cast<char>(std::toupper(name[0]));
  return name;
}

void PrintTo(const Case &c, std::ostream *os) {
  *os << testName(c);
}

// The test programs, by their file name.
std::map<std::string, std::string> luaTests() {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry &entry : fs::directory_iterator(LUA_TESTS))
    if (entry.path().extension() == ".lua")
      files[entry.path().filename().string()] = fileContents(entry.path());
  return files;
}

// What globals.lua reads: the listing that luac writes of a program.
std::string listingOf(const std::string &file) {
  const RunResult run =
      runProgram({LUAC, "-p", "-l", (fs::path(LUA_TESTS) / file).string()});
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

std::string stockScript(const char *name) {
  return (fs::path(built::SOURCE_DIR) / "tests" / "stock" / name).string();
}

std::vector<Case> cases() {
  const std::vector<std::string> plain = {
      "bisect.lua",      "cf.lua",           "env.lua",  "factorial.lua",
      "fibfor.lua",      "hello.lua",        "life.lua", "sort.lua",
      "trace-calls.lua", "trace-globals.lua"};
  std::vector<Case> all;
  for (const std::string &file : plain)
    all.push_back({"", {file}});
  const std::string bisect = fileContents(fs::path(LUA_TESTS) / "bisect.lua");
  const std::vector<Case> more = {
      {"EchoArguments", {"echo.lua", "one", "two words", ""}},
      // Its table shows the time of each run, which the clock stopped
      // keeps the same.
      {"Fib", {"-e", "os.clock = function() return 0 end", "fib.lua", "20"}},
      // It prints the date, which this one keeps.
      {"Printf",
       {"-e", "os.date = function() return 'a day' end", "printf.lua"}},
      {"Globals", {"globals.lua"}, listingOf("bisect.lua")},
      {"Table", {"table.lua"}, "bisect 11\nbisect 17\ndelta 3*\nf 22*\n"},
      {"HexDump", {"xd.lua"}, bisect + std::string("\0\x01\x7f\x80\xff", 5)},
      {"Luac", {"luac.lua", "bisect.lua"}},
      {"LuacWithoutFile", {"luac.lua"}, "", 1},
      // It calls math.mod, which LuaJIT has not.
      {"Sieve", {"sieve.lua"}, "", std::nullopt},
      {"Readonly", {"readonly.lua"}, "", 1},
      {"TraceCallsOfBisect", {"-ltrace-calls", "bisect.lua"}},
      {"Cjson", {stockScript("cjson.lua")}},
      {"Lfs", {stockScript("lfs.lua")}},
  };
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

// The layout of memory fixed, for LuaJIT's tracebacks show the address of
// the interpreter's own C function.
RunOptions optionsOf(const Case &c) {
  const std::string cpath = std::string(built::DEBIAN_MODULES) + "/?.so;;";
  return {.files = luaTests(),
          .input = c.input,
          .env = stockLuaEnv(cpath),
          .ownPeak = true,
          .fixedLayout = true};
}

std::vector<std::string> argvOf(const Case &c) {
  std::vector<std::string> argv = {built::STOCK_LUA};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  return argv;
}

class AuditedStockTest : public testing::TestWithParam<Case> {};

TEST_P(AuditedStockTest, RunsAsItDoesPlainly) {
  const Case &c = GetParam();
  RunOptions options = optionsOf(c);
  options.launched = false;
  const RunResult plain = runProgram(argvOf(c), options);
  if (c.status) {
    ASSERT_EQ(plain.status, *c.status) << plain.err;
    if (*c.status == 0) {
      ASSERT_EQ(plain.err, "");
    }
  }
  EXPECT_EQ(runProgram(argvOf(c), optionsOf(c)), plain);
}

INSTANTIATE_TEST_SUITE_P(Debian, AuditedStockTest, testing::ValuesIn(cases()),
                         [](const auto &test) { return testName(test.param); });

// The runs above compare something: the checked one is the auditor's,
// which the interpreter sees in its environment, and the plain one is not.
TEST(AuditedStock, ChecksOnlyTheRunThroughTheLauncher) {
  const std::vector<std::string> argv = {
      built::STOCK_LUA, "-e",
      "print(os.getenv('" + std::string(TRACE_CHECK_VARIABLE) + "'))"};
  const RunResult checked = runProgram(argv);
  EXPECT_EQ(checked, (RunResult{std::string(CHECKS_ON) + "\n", "", 0}));
  EXPECT_EQ(runProgram(argv, {.launched = false}), (RunResult{"nil\n", "", 0}));
}

} // namespace
