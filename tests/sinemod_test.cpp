#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "pe_file.hpp"
#include "run.hpp"

namespace {

const std::string MODULE_FILE = built::MODULE_FILE;
const std::string CPATH = moduleCpath();
const std::string LINERUN = hostPath("linerun");

// A Lua string literal holding the text.
std::string quoted(const std::string &text) {
  return "[==[" + text + "]==]";
}

// A program that runs the Lua text on its standard input, and one way for
// that text to define load_mylib, a function that loads the module and
// returns what loading it returned.
struct Loader {
  std::string name;
  std::string program;
  std::vector<std::pair<std::string, std::string>> env;
  std::string setup; // lines that define load_mylib
};

void PrintTo(const Loader &loader, std::ostream *os) {
  *os << loader.name;
}

// A line that sets the global to the module's entry point.
std::string entryPoint(const std::string &global) {
  return global + " = assert(package.loadlib(" + quoted(MODULE_FILE) +
         ", 'luaopen_mylib'))\n";
}

const std::string REQUIRE =
    "load_mylib = function() return require 'mylib' end\n";
const std::string LOADLIB = entryPoint("load_mylib");

// The module file of this build loads the same way in linerun built on
// either runtime and in either stock interpreter.
std::vector<Loader> loaders() {
  const std::pair<const char *, std::string> stock[] = {
      {"Lua51", built::STOCK_LUA51}, {"Luajit", built::STOCK_LUAJIT}};
  const std::pair<const char *, std::string> linerun[] = {
      {"Linerun51", hostOn("linerun", "lua5.1")},
      {"LinerunJit", hostOn("linerun", "luajit")}};
  std::vector<Loader> all;
  for (const auto &[name, path] : linerun) {
    all.push_back({name + std::string("PackageCpath"),
                   path,
                   {},
                   "package.cpath = " + quoted(CPATH) + "\n" + REQUIRE});
    all.push_back({name + std::string("LuaCpath"),
                   path,
                   {{"LUA_CPATH", CPATH}},
                   REQUIRE});
    all.push_back({name + std::string("Loadlib"), path, {}, LOADLIB});
  }
  for (const auto &[name, path] : stock) {
    all.push_back(
        {name + std::string("Require"), path, stockLuaEnv(CPATH), REQUIRE});
    all.push_back(
        {name + std::string("Loadlib"), path, stockLuaEnv(""), LOADLIB});
  }
  return all;
}

// Lines run after the loader's set-up, one statement a line so that
// linerun runs them as the interpreters do, and what they print.
struct Use {
  const char *name;
  std::string lines;
  std::string out;
};

std::vector<Use> uses() {
  return {
      {"SinOfItsArgument",
       "load_mylib()\n"
       "print(mylib.sin(0), mylib.sin(math.pi / 2))\n"
       "print(mylib.sin(1) == math.sin(1), mylib.sin(-2) == math.sin(-2))\n",
       "0\t1\n"
       "true\ttrue\n"},
      // The platform's sine, which is not exact everywhere for large
      // arguments: the same as the interpreter's own.
      {"SinOfLargeArguments",
       "load_mylib()\n"
       "print(mylib.sin(1e22) == math.sin(1e22), "
       "mylib.sin(-2^60) == math.sin(-2^60), "
       "mylib.sin(1e300) == math.sin(1e300))\n",
       "true\ttrue\ttrue\n"},
      {"ArgumentsThatAreNotNumbers",
       "load_mylib()\n"
       "print(mylib.sin('0'), mylib.sin(' 0x0 '), mylib.sin())\n"
       "print(mylib.sin(nil), mylib.sin({}), mylib.sin('pi'))\n"
       "print(mylib.sin(0, 5), select('#', mylib.sin(0, 5)))\n",
       "0\t0\t0\n"
       "0\t0\t0\n"
       "0\t1\n"},
      {"ReturnsTheTableItRegisters",
       "lib = load_mylib()\n"
       "print(type(lib), lib == mylib, lib == package.loaded.mylib)\n",
       "table\ttrue\ttrue\n"},
      {"OpenedAgainGivesTheSameTable",
       "first = load_mylib()\n" + entryPoint("open") +
           "mylib.extra = 'kept'\n"
           "print(open() == first, mylib.extra)\n"
           "mylib = 5\n"
           "print(open() == first, mylib)\n",
       "true\tkept\n"
       "true\t5\n"},
      // Once package.loaded holds the table, opening the module fills in
      // that table and sets no global, and require gives that table and
      // sets none either.
      {"OpenedAgainAfterTheGlobalWasClearedSetsNoGlobal",
       "first = load_mylib()\n" + entryPoint("open") +
           "mylib = nil\n"
           "print(open() == first, mylib, package.loaded.mylib == first)\n"
           "print(require 'mylib' == first, mylib)\n",
       "true\tnil\ttrue\n"
       "true\tnil\n"},
      {"ClearedFromPackageLoadedTooLoadsAFreshGlobal",
       "first = load_mylib()\n"
       "mylib = nil\n"
       "package.loaded.mylib = nil\n"
       "second = load_mylib()\n"
       "print(second ~= first, mylib == second, "
       "package.loaded.mylib == second, second.sin(0))\n",
       "true\ttrue\ttrue\t0\n"},
      {"NameConflictWithANumber",
       "mylib = 5\n"
       "print(pcall(load_mylib))\n"
       "print(mylib)\n",
       "false\tname conflict for module 'mylib'\n"
       "5\n"},
  };
}

void PrintTo(const Use &use, std::ostream *os) {
  *os << use.name;
}

class SinemodTest : public testing::TestWithParam<std::tuple<Loader, Use>> {};

TEST_P(SinemodTest, LoadsAndWorks) {
  const auto &[loader, use] = GetParam();
  const RunResult run = runProgram(
      {loader.program}, {.input = loader.setup + use.lines, .env = loader.env});
  EXPECT_EQ(run, (RunResult{use.out, "", 0}));
}

INSTANTIATE_TEST_SUITE_P(Everywhere, SinemodTest,
                         testing::Combine(testing::ValuesIn(loaders()),
                                          testing::ValuesIn(uses())),
                         [](const auto &test) {
                           return std::get<0>(test.param).name + "_" +
                                  std::get<1>(test.param).name;
                         });

TEST(Sinemod, NameConflictIsReportedByLinerun) {
  const RunResult run =
      runHost(LINERUN, {.input = "mylib = 5\nrequire 'mylib'\nprint(mylib)\n",
                        .env = {{"LUA_CPATH", CPATH}}});
  EXPECT_EQ(run, (RunResult{"5\n", "name conflict for module 'mylib'\n", 0}));
}

#ifdef _WIN32

// A Windows DLL cannot leave its imports unresolved, so the module links
// the Lua DLL; both runtimes give theirs this name, so that one module file
// binds to whichever of them the loading process has loaded.
const std::string LUA_DLL = "lua51.dll";

// The module is built for the CPU of the Lua 5.1 that it is for.
TEST(SinemodFile, IsForTheStockInterpretersMachine) {
  EXPECT_EQ(peMachine(MODULE_FILE), peMachine(built::STOCK_LUA51));
}

TEST(SinemodFile, LinksOnlyLua51Dll) {
  std::set<std::string> luaLibraries;
  for (const auto &[dll, names] : peLinks(MODULE_FILE).imports)
    if (dllName(dll).find("lua") != std::string::npos)
      luaLibraries.insert(dllName(dll));
  EXPECT_EQ(luaLibraries, std::set<std::string>{LUA_DLL});
}

TEST(SinemodFile, ExportsOnlyItsEntryPoint) {
  EXPECT_EQ(peLinks(MODULE_FILE).exports,
            std::set<std::string>{"luaopen_mylib"});
}

TEST(SinemodFile, CallsTheLuaApiOfTheLoadingProcess) {
  std::set<std::string> fromLua;
  for (const auto &[dll, names] : peLinks(MODULE_FILE).imports)
    if (dllName(dll) == LUA_DLL)
      fromLua.insert(names.begin(), names.end());
  for (const char *name : {"lua_tonumber", "lua_pushnumber", "luaL_register"})
    EXPECT_EQ(fromLua.count(name), 1U) << name;
}

#else

// The last field of each line of nm's listing.
std::set<std::string> symbols(const std::string &listing) {
  std::set<std::string> names;
  for (const std::string &line : linesOf(listing))
    names.insert(line.substr(line.find_last_of(' ') + 1));
  return names;
}

// The module is built for the CPU of the Lua 5.1 that it is for, whatever
// this machine's is.
TEST(SinemodFile, IsForTheStockInterpretersMachine) {
  const std::optional<ElfTarget> module = elfTargetOf(MODULE_FILE);
  ASSERT_TRUE(module.has_value()) << MODULE_FILE << " is no ELF file";
  EXPECT_EQ(module, elfTargetOf(built::STOCK_LUA51));
}

TEST(SinemodFile, NeedsNoLuaLibrary) {
  const RunResult run = runProgram({READELF, "--dynamic", MODULE_FILE});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> needed;
  for (const std::string &line : linesOf(run.out))
    if (line.find("(NEEDED)") != std::string::npos)
      needed.push_back(line);
  EXPECT_FALSE(needed.empty()) << run.out;
  for (const std::string &line : needed)
    EXPECT_EQ(line.find("lua"), std::string::npos) << line;
}

TEST(SinemodFile, ExportsOnlyItsEntryPoint) {
  const RunResult run =
      runProgram({NM, "--dynamic", "--defined-only", MODULE_FILE});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(symbols(run.out), std::set<std::string>{"luaopen_mylib"});
}

TEST(SinemodFile, CallsTheLuaApiOfTheLoadingProcess) {
  const RunResult run =
      runProgram({NM, "--dynamic", "--undefined-only", MODULE_FILE});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::set<std::string> undefined = symbols(run.out);
  for (const char *name : {"lua_tonumber", "lua_pushnumber", "luaL_register"})
    EXPECT_EQ(undefined.count(name), 1U) << name;
}

#endif

} // namespace
