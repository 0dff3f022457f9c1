// The tracer on the programs of tests/traced/, each of which meets the C
// API in one of the ways that a tracer can get wrong: each runs traced as
// it runs without the tracer (output, errors, status, and the files that
// it leaves), and its trace says what happened, line by line.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "misuse_cases.hpp"
#include "records.hpp"
#include "traces.hpp"

namespace {

namespace fs = std::filesystem;

std::string corpus(const char *name) {
  return std::string(TRACED_DIR) + "/traced_" + name;
}

bool onLuaJIT() {
  return built::RUNTIME == std::string_view("luajit");
}

// The programs of the corpus run traced wherever the tracer runs: through
// luahosts-trace, or with its auditor given to the launcher that starts
// them. CorpusTest runs them either way; LauncherTest (traces.hpp), which
// needs what luahosts-trace itself does, only where it starts them.
using CorpusTest = TraceTest;

// Runs the program plain and traced: the same run, and the trace.
std::string tracedAsPlain(const std::vector<std::string> &argv,
                          const RunOptions &options = {},
                          const std::vector<std::string> &tracerOptions = {}) {
  const RunResult plain = runProgram(argv, options);
  const Traced traced = runTraced(argv, options, tracerOptions);
  EXPECT_EQ(traced.run, plain);
  return traced.trace;
}

TEST_F(CorpusTest, CallsThroughAddressesAreTraced) {
  const std::vector<std::string> expected = {
      "luaL_newstate() = L  /* stack empty */",
      "lua_pushnil(L)  /* stack: nil */",
      "lua_pushnil(L)  /* stack: nil nil */",
      "lua_gettop(L) = 2  /* stack: nil nil */",
      "lua_close(L)",
  };
  for (const char *program : {"address", "address_no_plt"}) {
    SCOPED_TRACE(program);
    EXPECT_EQ(callsOf(tracedAsPlain({corpus(program)})), expected);
  }
}

// A program that the tracer cannot follow is told of, and only that.
TEST_F(LauncherTest, ALibraryLinkedInIsToldOf) {
  if (*TRACED_LINKED == '\0')
    GTEST_SKIP() << "the runtime has no archive to link into a program here";
  const std::string linked = corpus("linked");
  EXPECT_EQ(linesOf(tracedAsPlain({linked})),
            std::vector<std::string>{
                NOTICE_PREFIX + linked +
                " has the Lua library linked into it and does not export it: "
                "none of its calls of the C API can be traced"});
}

TEST_F(LauncherTest, AStaticProgramIsToldOf) {
  if (*TRACED_STATIC == '\0')
    GTEST_SKIP() << "no program is linked statically here: the runtime has "
                    "no archive, or the sanitizers' runtimes are shared";
  const std::string wholly = corpus("static");
  EXPECT_EQ(linesOf(tracedAsPlain({wholly})),
            std::vector<std::string>{
                NOTICE_PREFIX + wholly +
                " is linked statically: no dynamic linker loads the tracer "
                "into it, so none of its calls of the C API can be traced"});
}

// A program without the library says so, and the trace holds nothing else.
TEST_F(CorpusTest, AProgramWithoutTheLibraryIsToldOf) {
  const std::string loads = corpus("loads");
  const Traced traced = runTraced({loads});
  EXPECT_EQ(traced.run, (RunResult{"", "", 2}));
  EXPECT_EQ(linesOf(traced.trace),
            std::vector<std::string>{NOTICE_PREFIX + loads + NOT_LOADED});
}

TEST_F(CorpusTest, LibrariesThatTheProgramLoadsAreTraced) {
  const std::string loads = corpus("loads");
  const std::string notice = NOTICE_PREFIX + loads + NOT_LOADED;
  EXPECT_EQ(linesOf(tracedAsPlain({loads, "plugin", TRACED_PLUGIN})),
            (std::vector<std::string>{
                notice,
                "luaL_newstate() = L  /* stack empty */",
                "lua_pushinteger(L, 21)  /* stack: 21 */",
                "lua_pushvalue(L, -1)  /* stack: 21 21 */",
                "lua_tointeger(L, -1) = 21  /* stack: 21 21 */",
                "lua_tointeger(L, -2) = 21  /* stack: 21 21 */",
                "lua_close(L)",
            }));
  EXPECT_EQ(linesOf(tracedAsPlain({loads, "library", TRACED_LUA_LIBRARY})),
            (std::vector<std::string>{
                notice,
                "luaL_newstate() = L  /* stack empty */",
                "lua_pushnumber(L, 2.5)  /* stack: 2.5 */",
                "lua_tonumber(L, -1) = 2.5  /* stack: 2.5 */",
                "lua_close(L)",
            }));
}

// A program that closes every descriptor and opens its data file: the
// trace never lands in it, and goes on in its own file.
TEST_F(CorpusTest, TheProgramsDescriptorsAreItsOwn) {
  const std::vector<std::string> expected = {
      "luaL_newstate() = L  /* stack empty */",
      "lua_pushinteger(L, 1)  /* stack: 1 */",
      "lua_pushinteger(L, 0)  /* stack: 1 0 */",
      "lua_pushinteger(L, 1)  /* stack: 1 0 1 */",
      "lua_pushinteger(L, 2)  /* stack: 1 0 1 2 */",
      "lua_close(L)",
  };
  EXPECT_EQ(callsOf(tracedAsPlain({corpus("descriptors"), "data.txt"})),
            expected);
}

// Traced to standard error, which the program does not have.
TEST_F(LauncherTest, TheProgramsDescriptorsAreItsOwnWithoutStandardError) {
  const RunOptions closed{.err = Stream::closed()};
  const RunResult plain =
      runProgram({corpus("descriptors"), "data.txt"}, closed);
  const RunResult traced =
      runProgram({built::TRACER, corpus("descriptors"), "data.txt"}, closed);
  EXPECT_EQ(traced, plain);
}

TEST_F(CorpusTest, EachThreadHasItsOwnCalls) {
  if (const char *reason = errorsStopAtTheTracer())
    GTEST_SKIP() << reason;
  // The lines of each state, with its name and the numbers of its values
  // made alike, are those of one thread alone: whole, in order, and nested
  // as its own calls are.
  const std::regex names(R"(\bL2\b)");
  const std::regex numbers(R"(#[0-9]+)");
  std::vector<std::string> first;
  std::vector<std::string> second;
  for (const std::string &line : callsOf(tracedAsPlain({corpus("threads")}))) {
    const bool isSecond = std::regex_search(line, names);
    const std::string alike =
        std::regex_replace(std::regex_replace(line, names, "L"), numbers, "#");
    (isSecond ? second : first).push_back(alike);
  }
  EXPECT_EQ(first, second);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.front(), "luaL_newstate() = L  /* stack empty */");
  EXPECT_EQ(first.back(), "lua_close(L)");
  // Each round, the error that Lua's pcall caught leaves one call, at the
  // depth of the C function that Lua called.
  const auto unwound = std::count(
      first.begin(), first.end(),
      "  luaL_checknumber(L, 1) did not return: an error unwound it");
  EXPECT_EQ(unwound, 500);
  EXPECT_TRUE(holdsInOrder(
      first, {"lua_pushnumber(L, 0.25)  /* stack: 0.25 */",
              "lua_pushinteger(L, 0)  /* stack: 0.25 0 */",
              "lua_pushstring(L, \"text\")  /* stack: 0.25 0 'text' */",
              "lua_tointeger(L, -2) = 0  /* stack: 0.25 0 'text' */",
              "lua_settop(L, 0)  /* stack empty */",
              "  luaL_checknumber(L, 1) did not return: an error unwound it",
              "  luaL_checknumber(L, 1) = 1  /* stack: 1 */",
              "  lua_pushnumber(L, 2)  /* stack: 1 2 */"}));
}

// The same under ThreadSanitizer, which finds no race: the tracer's memory
// is its own, and each thread's its own. The sanitizer's runtime holds its
// data of each thread in a static block, which the dynamic linker gives it
// from what it keeps spare, once the auditor is loaded: it is told to keep
// enough.
TEST_F(CorpusTest, ThreadsUnderThreadSanitizer) {
  if (const char *reason = errorsStopAtTheTracer())
    GTEST_SKIP() << reason;
  if (*TRACED_TSAN == '\0')
    GTEST_SKIP() << "ThreadSanitizer is not built beside the sanitizers of "
                    "the build, a launcher, or a compiler without it";
  const RunOptions options{
      .env = {{"GLIBC_TUNABLES", "glibc.rtld.optional_static_tls=1048576"},
              {"TSAN_OPTIONS", "halt_on_error=1"}}};
  const RunResult plain = runProgram({corpus("threads_tsan")}, options);
  ASSERT_EQ(plain.status, 0) << plain.err;
  const Traced traced = runTraced({corpus("threads_tsan")}, options);
  EXPECT_EQ(traced.run, plain);
  // Each thread: four calls to set its state up; twelve lines a round, for
  // nine calls of its own, two of the C function that Lua calls and the one
  // that Lua's pcall caught; and lua_close.
  constexpr std::size_t LINES_PER_THREAD = 4 + 500 * 12 + 1;
  EXPECT_EQ(callsOf(traced.trace).size(), 2 * LINES_PER_THREAD);
}

// Every way in which an error is caught: the calls that it unwound are
// said as soon as it is known, and the next call is at the left margin.
TEST_F(CorpusTest, CaughtErrorsLeaveTheNestingRight) {
  if (const char *reason = errorsStopAtTheTracer())
    GTEST_SKIP() << reason;
  const std::vector<std::string> calls =
      callParts(callsOf(tracedAsPlain({corpus("catching")})));
  EXPECT_TRUE(holdsInOrder(
      calls,
      {// lua_pcall
       "lua_pushstring(L, \"x\")",
       "  luaL_checknumber(L, 1) did not return: an error unwound it",
       "lua_pcall(L, 1, 1, 0) = LUA_ERRRUN", "lua_gettop(L) = 1",
       // lua_cpcall, inside it a lua_call that an error unwinds
       "  lua_pushstring(L, \"x\")",
       "    luaL_checknumber(L, 1) did not return: an error unwound it",
       "  lua_call(L, 1, 1) did not return: an error unwound it",
       "lua_cpcall(L, <function>, NULL) = LUA_ERRRUN", "lua_gettop(L) = 1",
       // pcall in Lua
       "  luaL_checknumber(L, 1) did not return: an error unwound it",
       "lua_pcall(L, 0, LUA_MULTRET, 0) = 0", "lua_gettop(L) = 1",
       // luaL_argerror
       "  luaL_argerror(L, 1, \"not wanted\") raises an error, does not return",
       "lua_pcall(L, 0, LUA_MULTRET, 0) = 0", "lua_gettop(L) = 1",
       // a lua_call of a Lua function that raises
       "  lua_pushstring(L, \"from Lua\")",
       "  lua_call(L, 1, 0) did not return: an error unwound it",
       "lua_pcall(L, 0, LUA_MULTRET, 0) = 0", "lua_gettop(L) = 1",
       // xpcall
       "  luaL_checknumber(L, 1) did not return: an error unwound it",
       "lua_pcall(L, 0, LUA_MULTRET, 0) = 0", "lua_gettop(L) = 1",
       // coroutine.resume, the error raised in the coroutine's thread
       "  luaL_error(T1, \"in a coroutine\", ...) raises an error, does not "
       "return",
       "lua_pcall(L, 0, LUA_MULTRET, 0) = 0", "lua_gettop(T1) = 1",
       "lua_gettop(L) = 1",
       // a panic function of the program's own that jumps back, and leaves
       // on the stack what the library leaves
       "  luaL_checknumber(L, 1) did not return: a longjmp unwound it",
       "lua_call(L, 1, 1) did not return: a longjmp unwound it"}));
  const auto jumpedOut =
      std::find(calls.begin(), calls.end(),
                "lua_call(L, 1, 1) did not return: a longjmp unwound it");
  ASSERT_EQ(calls.end() - jumpedOut, 4);
  EXPECT_TRUE(jumpedOut[1].starts_with("lua_gettop(L) = ")) << jumpedOut[1];
  EXPECT_EQ(jumpedOut[2], "lua_settop(L, 0)");
  EXPECT_EQ(jumpedOut[3], "lua_close(L)");
}

TEST_F(CorpusTest, ACppExceptionLeavesTheNestingRight) {
  if (const char *reason = errorsStopAtTheTracer())
    GTEST_SKIP() << reason;
  if (!onLuaJIT())
    GTEST_SKIP() << "only LuaJIT lets a C++ exception through its frames";
  EXPECT_EQ(callParts(callsOf(tracedAsPlain({corpus("exceptions")}))),
            (std::vector<std::string>{
                "luaL_newstate() = L", "luaL_openlibs(L)",
                "lua_pushcclosure(L, <function>, 0)", "  lua_pushinteger(L, 1)",
                "lua_call(L, 0, 0) did not return: an error unwound it",
                "lua_settop(L, 0)", "lua_gettop(L) = 0", "lua_close(L)"}));
}

// Twenty states, each with a panic function of its own, get an error on a
// thread: each state's own function is called, and the calls that it jumps
// out of are said once.
TEST_F(CorpusTest, EachStateHasItsOwnPanicFunction) {
  const std::vector<std::string> calls =
      callParts(callsOf(tracedAsPlain({corpus("panics")})));
  std::vector<std::string> jumpedOut;
  for (const std::string &line : calls)
    if (line.ends_with(" did not return: a longjmp unwound it"))
      jumpedOut.push_back(line);
  ASSERT_EQ(jumpedOut.size(), 40u);
  for (int thread = 1; thread <= 40; thread++)
    EXPECT_EQ(jumpedOut[thread - 1],
              "lua_call(T" + std::to_string(thread) +
                  ", 0, 0) did not return: a longjmp unwound it");
  EXPECT_TRUE(holdsInOrder(calls, {"luaL_newstate() = L20",
                                   "lua_newthread(L20) = T1", "lua_pushnil(T1)",
                                   "  lua_tolstring(T1, -1, NULL) = \"attempt "
                                   "to call a nil value\"",
                                   "lua_atpanic(L, <function>) = <function>",
                                   "lua_newthread(L) = T41",
                                   "lua_atpanic(T41, <function>) = <function>",
                                   "lua_close(L20)", "lua_pushnil(T41)"}));
  EXPECT_EQ(calls.back(), "lua_call(T41, 0, 0) did not return: the error, "
                          "which no protected call catches, ends the program");
}

TEST_F(LauncherTest, ForkedAndExecutedProgramsSayWhoTheyAre) {
  const Traced traced = runTraced({corpus("forks"), corpus("address")});
  ASSERT_EQ(traced.run.status, 0) << traced.run.err;
  const std::vector<std::string> lines = linesOf(traced.trace);
  ASSERT_EQ(lines.size(), 12u) << traced.trace;
  const std::smatch child = [&] {
    std::smatch match;
    std::regex_match(lines[3], match, std::regex(R"((\[[0-9]+\] ).*)"));
    return match;
  }();
  ASSERT_FALSE(child.empty()) << lines[3];
  const std::string prefix = child[1];
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6),
            (std::vector<std::string>{
                "luaL_newstate() = L  /* stack empty */",
                "lua_pushstring(L, \"parent\")  /* stack: 'parent' */",
                "lua_close(L)",
                prefix + "luaL_newstate() = L2  /* stack empty */",
                prefix + "lua_pushstring(L2, \"child\")  /* stack: 'child' */",
                prefix + "lua_close(L2)",
            }));
  EXPECT_EQ(lines[6], std::string(NOTICE_PREFIX) + "exec " + corpus("address"));
  EXPECT_EQ(lines[7], "luaL_newstate() = L  /* stack empty */");
}

// A program that crashes leaves its lines in the file, and nothing after
// them, and ends as it does without the tracer.
TEST_F(CorpusTest, ACrashLeavesTheLinesBeforeIt) {
  // AddressSanitizer would catch the signals and report them, differently
  // in every run.
  const RunOptions asIs{
      .env = {{"ASAN_OPTIONS", "handle_segv=0:handle_abort=0"}}};
  for (const char *how : {"abort", "segv", "kill"}) {
    SCOPED_TRACE(how);
    const std::string trace = tracedAsPlain({corpus("crash"), how}, asIs);
    EXPECT_EQ(callsOf(trace),
              (std::vector<std::string>{
                  "luaL_newstate() = L  /* stack empty */",
                  "lua_pushstring(L, \"before the end\")  /* stack: 'before "
                  "the end' */"}));
    EXPECT_TRUE(trace.ends_with("' */\n")) << trace;
  }
}

// A deep stack shows its topmost values, and strings their first bytes, as
// the options say.
TEST_F(CorpusTest, StacksAndStringsAreCutAsTheOptionsSay) {
  const std::string cutTo40 = "'" + std::string(40, 'x') + "'...";
  std::string top20;
  for (int value = 6982; value <= 7000; value++)
    top20 += " " + std::to_string(value);
  EXPECT_EQ(callsOf(tracedAsPlain({corpus("deep")})).at(7003),
            "lua_gettop(L) = 7001  /* stack: (6981 below)" + top20 + " " +
                cutTo40 + " */");
  EXPECT_EQ(
      callsOf(tracedAsPlain({corpus("deep")}, {}, {"-n", "3", "-s", "10"}))
          .at(7003),
      "lua_gettop(L) = 7001  /* stack: (6998 below) 6999 7000 'xxxxxxxxxx'... "
      "*/");
  // Every line shows the whole stack here, which makes the trace grow as
  // the square of the depth: a stack of fewer values shows the same.
  constexpr int VALUES = 700;
  const std::string all =
      callsOf(tracedAsPlain({corpus("deep"), std::to_string(VALUES)}, {},
                            {"-n", "all", "-s", "all"}))
          .at(VALUES + 3);
  std::string every;
  for (int value = 1; value <= VALUES; value++)
    every += " " + std::to_string(value);
  EXPECT_EQ(all, "lua_gettop(L) = " + std::to_string(VALUES + 1) +
                     "  /* stack:" + every + " '" + std::string(100, 'x') +
                     "' */");
}

// Whether the line of the trace of `deep` is whole: the stack after a push
// is every value from 1 on, then perhaps the string pushed last.
bool wholeLineOfDeep(const std::string &line) {
  const std::string call = withoutProcess(line);
  if (call.starts_with(NOTICE_PREFIX) || call == "lua_close(L)" ||
      call.ends_with("  /* stack empty */"))
    return true;
  const std::size_t stack = call.find("  /* stack: ");
  if (!call.starts_with("lua") || stack == std::string::npos ||
      !call.ends_with(" */"))
    return false;
  std::istringstream values(call.substr(stack + 12));
  int expected = 1;
  for (std::string value; values >> value && value != "*/"; expected++)
    if (value != std::to_string(expected) && !value.starts_with("'"))
      return false;
  return true;
}

// Processes that write one trace at once write whole lines, each saying
// which process wrote it, however long: longer than a pipe takes at once.
TEST_F(LauncherTest, LinesOfProcessesDoNotMix) {
  constexpr int VALUES = 1500;
  const std::string deep = corpus("deep") + " " + std::to_string(VALUES);
  const std::string both = deep + " & " + deep + "; wait";
  for (const bool intoFile : {true, false}) {
    SCOPED_TRACE(intoFile ? "into a file" : "to standard error, a pipe");
    std::string trace;
    if (intoFile)
      trace = runTraced({"/bin/sh", "-c", both}, {}, {"-n", "all"}).trace;
    else
      trace =
          runProgram({built::TRACER, "-n", "all", "/bin/sh", "-c", both}).err;
    int deepest = 0;
    for (const std::string &line : linesOf(trace)) {
      ASSERT_TRUE(wholeLineOfDeep(line)) << line.substr(0, 200);
      deepest += line.find("lua_gettop(L) = 1501") != std::string::npos;
    }
    EXPECT_EQ(deepest, 2);
  }
}

// A tracer that a tracer runs adds nothing: one trace, each line once.
TEST_F(LauncherTest, ATracerInsideATracerTracesOnce) {
  const std::string address = corpus("address");
  const Traced once = runTraced({address});
  const Traced twice = runTraced({built::TRACER, "-o", "inner", address});
  EXPECT_EQ(twice.run, once.run);
  EXPECT_EQ(twice.trace, once.trace);
  // The traced program is a shell, which runs a traced program in turn.
  const Traced inShell = runTraced(
      {"/bin/sh", "-c",
       "'" + std::string(built::TRACER) + "' -o inner '" + address + "'"});
  EXPECT_EQ(inShell.run, once.run);
  const std::vector<std::string> calls = callsOf(inShell.trace);
  EXPECT_EQ(calls.size(), linesOf(once.trace).size()) << inShell.trace;
}

// A module's error, raised with luaL_error, carries the position of the
// Lua code that called it, traced as not.
TEST_F(CorpusTest, AModulesErrorKeepsItsPosition) {
  if (const char *reason = errorsStopAtTheTracer())
    GTEST_SKIP() << reason;
  if (hostsLinkTheLibrary())
    GTEST_SKIP() << HOSTS_LINK_THE_LIBRARY;
  const RunOptions options{.input = "require 'raising'\nraising.raise('x')\n"
                                    "print(pcall(raising.raise, 'y'))\n",
                           .env = {{"LUA_CPATH", cpathFor(TRACED_RAISING)}}};
  const RunResult plain = runHost(hostPath("linerun"), options);
  ASSERT_EQ(plain.status, 0);
  ASSERT_NE(plain.err.find("]:1: raised: x"), std::string::npos) << plain.err;
  const Traced traced = runTraced({hostPath("linerun")}, options);
  EXPECT_EQ(traced.run, plain);
  EXPECT_TRUE(holdsInOrder(
      callParts(callsOf(traced.trace)),
      {"  luaL_register(L, \"raising\", {\"raise\"})",
       "  luaL_checklstring(L, 1, NULL) = \"x\"",
       "  luaL_error(L, \"raised: %s\", ...) raises an error, does not return",
       "  luaL_checklstring(L, 1, NULL) = \"y\"",
       "  luaL_error(L, \"raised: %s\", ...) raises an error, does not "
       "return"}))
      << traced.trace;
}

// In the stock interpreters, a hundred errors of a module that Lua's pcall
// catches, half of them raised inside the library: each call at the left
// margin, and none said not to return at the end of the program.
TEST_F(CorpusTest, CaughtErrorsInTheStockInterpreters) {
  if (const char *reason = errorsStopAtTheTracer())
    GTEST_SKIP() << reason;
  const std::string program =
      "require 'raising' "
      "for i = 1, 100 do pcall(raising.raise, i % 2 == 0 and 'x' or {}) end";
  const RunOptions options{.env = stockLuaEnv(cpathFor(TRACED_RAISING))};
  for (const char *stock : {built::STOCK_LUA51, built::STOCK_LUAJIT}) {
    SCOPED_TRACE(stock);
    const std::vector<std::string> argv = {stock, "-e", program};
    const RunResult plain = runProgram(argv, options);
    if (plain.status != 0) {
      // luajit2 on s390x, under its emulator, faults on a module's error.
      std::printf("note: %s ends with %d on the program without the tracer: "
                  "not traced\n",
                  stock, plain.status);
      continue;
    }
    const Traced traced = runTraced(argv, options);
    EXPECT_EQ(traced.run, plain);
    std::vector<std::string> expected = {
        "luaL_register(L, \"raising\", {\"raise\"})"};
    for (int i = 1; i <= 100; i++) {
      if (i % 2 != 0) {
        expected.push_back("luaL_checklstring(L, 1, NULL) did not return: an "
                           "error unwound it");
        continue;
      }
      expected.push_back("luaL_checklstring(L, 1, NULL) = \"x\"");
      expected.push_back("luaL_error(L, \"raised: %s\", ...) raises an error, "
                         "does not return");
    }
    EXPECT_EQ(callParts(callsOf(traced.trace)), expected);
  }
}

// The tracer's auditor goes before those that LD_AUDIT names already.
TEST_F(LauncherTest, TheAuditorComesFirst) {
  const RunOptions options{.env = {{"LD_AUDIT", TRACED_DECLINING}}};
  const Traced traced =
      runTraced({"/bin/sh", "-c", "echo \"$LD_AUDIT\""}, options);
  EXPECT_EQ(traced.run.err, "");
  EXPECT_EQ(traced.run.status, 0);
  EXPECT_TRUE(
      traced.run.out.ends_with(std::string(":") + TRACED_DECLINING + "\n"))
      << traced.run.out;
  EXPECT_TRUE(traced.run.out.starts_with("/"));
}

// A 32-bit program that a traced 64-bit one runs: its dynamic linker finds
// an auditor of its own word size, and says nothing.
TEST_F(LauncherTest, A32BitChildRunsAsItDoes) {
  if (*TRACED_CHILD32 == '\0')
    GTEST_SKIP() << "a 32-bit program is built on amd64 where Debian's i686 "
                    "cross compiler is installed, which it is not here";
  if (!fs::exists("/lib/ld-linux.so.2"))
    GTEST_SKIP() << "no 32-bit C library is installed to run a 32-bit program";
  const RunResult plain = runProgram({"/bin/sh", "-c", TRACED_CHILD32});
  ASSERT_EQ(plain, (RunResult{"a 32-bit program\n", "", 3}));
  for (const bool intoFile : {true, false}) {
    SCOPED_TRACE(intoFile ? "into a file" : "to standard error");
    const RunResult traced =
        intoFile ? runTraced({"/bin/sh", "-c", TRACED_CHILD32}).run
                 : runProgram({built::TRACER, "/bin/sh", "-c", TRACED_CHILD32});
    EXPECT_EQ(traced.out, plain.out);
    EXPECT_EQ(traced.status, plain.status);
    // To standard error, the shell's notice, and nothing else.
    EXPECT_EQ(callsOf(traced.err), std::vector<std::string>{});
  }
}

// Where the dynamic linker ignores LD_AUDIT, the trace says so.
TEST_F(LauncherTest, APrivilegedProgramIsToldOf) {
  if (geteuid() != 0)
    GTEST_SKIP() << "making a program set-user-ID for another user needs root";
  if (*built::SANITIZER_RUNTIMES != '\0')
    GTEST_SKIP() << "LeakSanitizer fails at the end of a program that runs "
                    "with other rights than its caller's, and reads no "
                    "options there that could stop it";
  const ScratchDir dir("luahosts-privileged");
  struct statvfs filesystem;
  if (statvfs(dir.path().c_str(), &filesystem) == 0 &&
      (filesystem.f_flag & ST_NOSUID) != 0)
    GTEST_SKIP() << "the temporary directory is on a file system mounted "
                    "nosuid, where set-user-ID programs are not";
  struct Case {
    const char *how;
    mode_t bit;
  };
  for (const Case &c :
       {Case{"set-user-ID", S_ISUID}, Case{"set-group-ID", S_ISGID}}) {
    SCOPED_TRACE(c.how);
    const fs::path program = dir.path() / c.how;
    fs::copy_file(corpus("address"), program);
    ASSERT_EQ(chown(program.c_str(), 65534, 65534), 0) << std::strerror(errno);
    ASSERT_EQ(chmod(program.c_str(), 0755 | c.bit), 0) << std::strerror(errno);
    EXPECT_EQ(linesOf(tracedAsPlain({program.string()})),
              std::vector<std::string>{
                  NOTICE_PREFIX + program.string() + " is " + c.how +
                  ": the dynamic linker ignores LD_AUDIT for it, so none of "
                  "its calls of the C API can be traced"});
  }
}

// ---- Where each call was made (-l), and the file of --check

// FILE:LINE of the line of the corpus's source file marked "site: NAME".
std::string markedLine(const std::string &source, const std::string &name) {
  const std::string path = std::string(TRACED_SOURCES) + "/" + source;
  const std::vector<std::string> lines = linesOf(fileContents(path));
  const std::string mark = "// site: " + name;
  for (std::size_t i = 0; i < lines.size(); i++)
    if (lines[i].ends_with(mark))
      return path + ":" + std::to_string(i + 1);
  ADD_FAILURE() << "no line of " << path << " is marked " << name;
  return {};
}

// The program `sites` and its module, copied into a directory of their
// own, where the program opens the module by a path relative to it.
class SitesCopy {
public:
  SitesCopy() {
    fs::copy_file(corpus("sites"), program);
    fs::copy_file(TRACED_SITES_MODULE, module);
  }

  const ScratchDir dir{"luahosts-sites"};
  const std::string program = (dir.path() / "sites").string();
  const std::string module = (dir.path() / "sites_module.so").string();

  std::vector<std::string> argv(const std::string &end = "0") const {
    return {program, "./sites_module.so", end};
  }
  RunOptions options() const {
    return {.workingDirectory = dir.path().string()};
  }
};

// A line of the trace of -l: the line without its site, and the site.
struct SiteLine {
  std::string call; // without the stack, and the process's number
  std::string site;
  bool operator==(const SiteLine &) const = default;
};

void PrintTo(const SiteLine &line, std::ostream *os) {
  *os << line.call << " at " << line.site;
}

std::vector<SiteLine> siteLines(const std::string &trace) {
  std::vector<SiteLine> lines;
  for (const std::string &line : callsOf(trace)) {
    const std::size_t site = line.rfind("  ");
    if (site == std::string::npos) {
      ADD_FAILURE() << "a line without a site: " << line;
      continue;
    }
    lines.push_back({callPart(withoutProcess(line.substr(0, site))),
                     line.substr(site + 2)});
  }
  return lines;
}

// The calls of `sites`, in their order, each with the name of its site.
const std::vector<SiteLine> SITES_CALLS = {
    {"luaL_newstate() = L", "main-state"},
    {"lua_pushinteger(L, 1)", "main-push"},
    {"lua_pushstring(L, \"from the module\")", "module-push"},
    {"luaL_newstate() = L2", "thread-state"},
    {"lua_pushboolean(L2, 1)", "thread-push"},
    {"lua_close(L2)", "thread-close"},
    {"lua_pushinteger(L, 2)", "child-push"},
    {"lua_close(L)", "main-close"},
};

// The calls of `sites`, each with the source line marked with its name.
std::vector<SiteLine> sitesInSource() {
  std::vector<SiteLine> lines;
  for (const SiteLine &call : SITES_CALLS)
    lines.push_back({call.call, markedLine(call.site.starts_with("module")
                                               ? "sites_module.cpp"
                                               : "sites.cpp",
                                           call.site)});
  return lines;
}

// Each line ends with the source line of its call: of the program or of
// the module, in any thread or process, into a file or to standard error,
// which gets the lines once the program has ended.
TEST_F(LauncherTest, EachLineEndsWithTheSourceLineOfItsCall) {
  const SitesCopy copy;
  const std::vector<SiteLine> expected = sitesInSource();
  const RunResult plain = runProgram(copy.argv(), copy.options());
  const Traced intoFile = runTraced(copy.argv(), copy.options(), {"-l"});
  EXPECT_EQ(intoFile.run, plain);
  EXPECT_EQ(siteLines(intoFile.trace), expected) << intoFile.trace;
  // The child's line says which process wrote it.
  EXPECT_NE(withoutProcess(linesOf(intoFile.trace).at(6)),
            linesOf(intoFile.trace).at(6));

  std::vector<std::string> argv = {built::TRACER, "-l"};
  const std::vector<std::string> program = copy.argv();
  argv.insert(argv.end(), program.begin(), program.end());
  const RunResult toStandardError = runProgram(argv, copy.options());
  EXPECT_EQ(toStandardError.out, plain.out);
  EXPECT_EQ(toStandardError.status, plain.status);
  EXPECT_EQ(siteLines(toStandardError.err), expected) << toStandardError.err;
}

// Debug information taken out of an object into a file of its own is
// found where its .gnu_debuglink names it: beside the object, or in .debug
// beside it.
TEST_F(LauncherTest, DebugInformationApartIsFound) {
  const SitesCopy copy;
  for (const std::string &object : {copy.program, copy.module}) {
    const std::string debug = object + ".debug";
    ASSERT_EQ(runProgram({OBJCOPY, "--only-keep-debug", object, debug}).status,
              0);
    ASSERT_EQ(runProgram({STRIP, "-g", object}).status, 0);
    ASSERT_EQ(
        runProgram({OBJCOPY, "--add-gnu-debuglink=" + debug, object}).status,
        0);
  }
  const fs::path inDebug = copy.dir.path() / ".debug";
  fs::create_directory(inDebug);
  fs::rename(copy.module + ".debug", inDebug / "sites_module.so.debug");
  EXPECT_EQ(siteLines(runTraced(copy.argv(), copy.options(), {"-l"}).trace),
            sitesInSource());
}

// The offset in the site of an object without symbols.
std::uint64_t offsetIn(const std::string &site, const std::regex &form) {
  std::smatch match;
  if (!std::regex_match(site, match, form)) {
    ADD_FAILURE() << site << " is not of its form";
    return 0;
  }
  return std::stoull(match[1], nullptr, 16);
}

std::string escaped(const std::string &text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// The value of the program's symbol `main`, as nm gives it.
std::uint64_t mainOf(const std::string &program) {
  const RunResult nm = runProgram({NM, program});
  std::smatch match;
  static const std::regex main(R"((?:^|\n)([0-9a-f]+) T main\n)");
  if (!std::regex_search(nm.out, match, main)) {
    ADD_FAILURE() << "nm finds no main in " << program << ": " << nm.err;
    return 0;
  }
  return std::stoull(match[1], nullptr, 16);
}

// Without its debug information, a call is named by the function that made
// it and the offset in it; without symbols either, by the object and the
// offset in its file, which is where the function lies plus the offset.
TEST_F(LauncherTest, ObjectsWithoutDebugInformationNameFunctionsOrOffsets) {
  const SitesCopy withSymbols;
  const SitesCopy withNone;
  for (const std::string &strip : {withSymbols.program, withSymbols.module})
    ASSERT_EQ(runProgram({STRIP, "-g", strip}).status, 0) << strip;
  for (const std::string &strip : {withNone.program, withNone.module})
    ASSERT_EQ(runProgram({STRIP, "--strip-all", strip}).status, 0) << strip;
  const std::vector<SiteLine> functions = siteLines(
      runTraced(withSymbols.argv(), withSymbols.options(), {"-l"}).trace);
  const std::vector<SiteLine> offsets =
      siteLines(runTraced(withNone.argv(), withNone.options(), {"-l"}).trace);
  ASSERT_EQ(functions.size(), SITES_CALLS.size());
  ASSERT_EQ(offsets.size(), SITES_CALLS.size());
  const std::uint64_t main = mainOf(corpus("sites"));
  for (std::size_t i = 0; i < SITES_CALLS.size(); i++) {
    const std::string &name = SITES_CALLS[i].site;
    SCOPED_TRACE(name);
    EXPECT_EQ(functions[i].call, SITES_CALLS[i].call);
    EXPECT_EQ(offsets[i].call, SITES_CALLS[i].call);
    // The module's function is exported: its dynamic symbol stays.
    if (name.starts_with("module")) {
      for (const auto &[lines, copy] : {std::pair{&functions, &withSymbols},
                                        std::pair{&offsets, &withNone}})
        EXPECT_TRUE(std::regex_match((*lines)[i].site,
                                     std::regex("sites_push\\+0x[0-9a-f]+ \\(" +
                                                escaped(copy->module) + "\\)")))
            << (*lines)[i].site;
      continue;
    }
    const std::string function = name.starts_with("thread")
                                     ? "(anonymous namespace)::callsInThread"
                                       "(void*)"
                                     : "main";
    const std::uint64_t inFunction =
        offsetIn(functions[i].site,
                 std::regex(escaped(function) + "\\+0x([0-9a-f]+) \\(" +
                            escaped(withSymbols.program) + "\\)"));
    const std::uint64_t inFile =
        offsetIn(offsets[i].site,
                 std::regex(escaped(withNone.program) + "\\+0x([0-9a-f]+)"));
    if (function == "main") {
      EXPECT_EQ(inFile, main + inFunction);
    }
  }
}

// The temporary file of -l and --check has no name while the program runs
// and is gone once it has ended, however it ended.
TEST_F(LauncherTest, TheTemporaryFileLeavesNothingBehind) {
  const ScratchDir temporary("luahosts-tmpdir");
  const RunOptions options{.env = {{"TMPDIR", temporary.path().string()}}};
  const SitesCopy copy;
  RunOptions inCopy = copy.options();
  inCopy.env = options.env;
  for (const std::vector<std::string> &tracerOptions :
       std::vector<std::vector<std::string>>{
           {"-l"}, {"--check"}, {"-l", "--check", "-o", "trace"}}) {
    SCOPED_TRACE(tracerOptions.front() + " " +
                 std::to_string(tracerOptions.size()));
    std::vector<std::string> argv = {built::TRACER};
    argv.insert(argv.end(), tracerOptions.begin(), tracerOptions.end());
    std::vector<std::string> listing = argv;
    listing.insert(listing.end(), {"/bin/sh", "-c", "ls -A \"$TMPDIR\""});
    EXPECT_EQ(runProgram(listing, options).out, "");
    const std::vector<std::string> program = copy.argv("term");
    argv.insert(argv.end(), program.begin(), program.end());
    EXPECT_EQ(runProgram(argv, inCopy).status, 128 + SIGTERM);
    EXPECT_TRUE(fs::is_empty(temporary.path()));
  }
}

// Where no temporary file can be made, the program does not run.
TEST_F(LauncherTest, WithoutATemporaryFileTheProgramDoesNotRun) {
  const std::string missing = "/nonexistent/luahosts-tmpdir";
  for (const char *option : {"-l", "--check"}) {
    SCOPED_TRACE(option);
    EXPECT_EQ(runProgram({built::TRACER, option, "/bin/echo", "ran"},
                         {.env = {{"TMPDIR", missing}}}),
              (RunResult{"",
                         std::string(NOTICE_PREFIX) + "cannot make a file in " +
                             missing + ": " + std::strerror(ENOENT) + "\n",
                         125}));
  }
}

// A program in which --check finds nothing ends as it ends without it:
// with its status, or by its signal.
TEST_F(LauncherTest, TheStatusPassesThroughACheckThatFindsNothing) {
  const SitesCopy copy;
  for (const char *end : {"0", "3", "term"}) {
    SCOPED_TRACE(end);
    const RunResult plain = runProgram(copy.argv(end), copy.options());
    std::vector<std::string> argv = {built::TRACER, "--check"};
    const std::vector<std::string> program = copy.argv(end);
    argv.insert(argv.end(), program.begin(), program.end());
    const RunResult checked = runProgram(argv, copy.options());
    EXPECT_EQ(checked.out, plain.out);
    EXPECT_EQ(checked.status, plain.status);
  }
}

// ---- What --check finds

// The status of luahosts-trace --check when it found an error.

RunResult checkedRun(const std::vector<std::string> &argv,
                     RunOptions options = {}) {
  prepareTracedRun(options);
  std::vector<std::string> checked = {built::TRACER, "--check"};
  checked.insert(checked.end(), argv.begin(), argv.end());
  return runProgram(checked, options);
}

// What the stock interpreters run under --check: Debian's modules, traced
// through their calls, in the ways a script meets them.
constexpr char MODULES_SCRIPT[] = R"(
local cjson, lfs = require 'cjson', require 'lfs'
local t = cjson.decode('{"a": [1, 2, {"b": null}], "c": "x"}')
print(#cjson.encode(t), lfs.attributes('.', 'mode'))
print(pcall(cjson.decode, '{bad'))
print(pcall(lfs.attributes))
local big = {} for i = 1, 3000 do big[i] = {i, tostring(i)} end
print(#cjson.encode(big))
for name in lfs.dir('.') do end
local co = coroutine.wrap(function()
  for i = 1, 3 do coroutine.yield(cjson.encode({i})) end
end)
print(co(), co(), co())
print(debug.getinfo(cjson.encode).what, debug.getinfo(lfs.dir).short_src)
)";

// A program that keeps the rules runs under --check as it runs plain, not
// a word added: the corpus, which meets the C API in every way that the
// tracer can get wrong (errors caught every way, threads, coroutines, a
// panic function that jumps back, a fork and an exec, LuaJIT's C++
// exceptions), and the stock interpreters running Debian's modules.
TEST_F(LauncherTest, CheckFindsNothingWhereTheRulesAreKept) {
  if (const char *reason = errorsStopAtTheTracer())
    GTEST_SKIP() << reason;
  std::vector<std::vector<std::string>> programs = {
      {corpus("catching")},
      {corpus("deep")},
      {corpus("forks"), corpus("address")}, // a child, then exec
      {corpus("frames")},
      {corpus("panics")},
      {corpus("threads")},
      {corpus("tour")}};
  if (onLuaJIT())
    programs.push_back({corpus("exceptions")});
  for (const std::vector<std::string> &argv : programs) {
    SCOPED_TRACE(argv.front());
    EXPECT_EQ(checkedRun(argv), runProgram(argv));
  }
  const ScratchDir dir("luahosts-check");
  const std::string script = (dir.path() / "modules.lua").string();
  writeFile(script, MODULES_SCRIPT);
  const RunOptions options{
      .workingDirectory = dir.path().string(),
      .env = {{"LUA_CPATH", std::string(built::DEBIAN_MODULES) + "/?.so;;"}}};
  for (const char *interpreter : {built::STOCK_LUA51, built::STOCK_LUAJIT}) {
    SCOPED_TRACE(interpreter);
    const RunResult plain = runProgram({interpreter, script}, options);
    const RunResult checked = checkedRun({interpreter, script}, options);
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(checked.out, plain.out);
    EXPECT_EQ(checked.status, plain.status);
    // The interpreter has the library in it, which the tracer says.
    EXPECT_EQ(checked.err,
              plain.err + NOTICE_PREFIX + interpreter + LINKED_IN + "\n");
  }
}

// Each frame that a call can be made in holds the values that the API
// promises it, and no more: `frames` fills each kind to its edge, where
// nothing is found, and with an argument of 1 reads and pushes one value
// past it in every frame, each found once a frame, the first time at the
// host's level. A frame that the tracer got wrong, or did not know, would
// be found at its edge, or not past it.
TEST_F(LauncherTest, CheckHoldsEachFrameToItsSpace) {
  if (const char *reason = errorsStopAtTheTracer())
    GTEST_SKIP() << reason;
  const std::vector<std::string> past = {corpus("frames"), "1"};
  const RunResult plain = runProgram(past);
  if (stoppedByTheLibrary(plain))
    GTEST_SKIP() << "the runtime checks its API calls itself and stops the "
                    "program at its first read past the space; the misuse "
                    "table holds the checker to what such a runtime stops";
  const RunResult checked = checkedRun(past);
  EXPECT_EQ(checked.out, plain.out);
  EXPECT_EQ(checked.status, CHECK_STATUS);
  std::smatch filled;
  ASSERT_TRUE(std::regex_search(plain.out, filled,
                                std::regex("frames filled: ([0-9]+), and one")))
      << plain.out;
  const std::string times = std::to_string(std::stoi(filled[1]) + 1);
  const std::string read = markedLine("frames.cpp", "frames-read");
  const std::string push = markedLine("frames.cpp", "frames-push");
  const std::string prefix = NOTICE_PREFIX;
  const std::string room = " that the stack may hold here (lua_checkstack "
                           "makes room for more)";
  EXPECT_EQ(
      linesOf(checked.err),
      (std::vector<std::string>{
          prefix + read + ": error: the index 21, past the 20 values" + room +
              " [past-space]",
          "    lua_type(L, 21)  /* stack empty */",
          prefix + push + ": error: the stack would hold 21 values after " +
              "it, past the 20 values that it may hold here (lua_checkstack " +
              "makes room for more); shown as it is before it [stack-space]",
          "    lua_pushboolean(L, 1)  /* stack: true true true true "
          "true true true true true true true true true true true true true "
          "true true true */",
          prefix + read + ": [past-space] " + times + " times in all",
          prefix + push + ": [stack-space] " + times + " times in all"}));
}

} // namespace
