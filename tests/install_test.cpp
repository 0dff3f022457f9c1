// What users get from `cmake --install` and from `luarocks make`, run from
// where it was installed, not from the build tree.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host_run.hpp"

namespace fs = std::filesystem;

namespace {

// Every file under the directory, by its path relative to it.
std::set<std::string> filesUnder(const fs::path &dir) {
  std::set<std::string> files;
  for (const auto &entry : fs::recursive_directory_iterator(dir))
    if (!entry.is_directory())
      files.insert(fs::relative(entry.path(), dir).string());
  return files;
}

const std::string SIN_LINES = "require 'mylib'\n"
                              "print(mylib.sin(0), mylib.sin(math.pi / 2))\n";
const std::string SIN_OUT = "0\t1\n";

class Installed : public testing::Test {
protected:
  static void SetUpTestSuite() {
    prefix_.emplace("luahosts-install");
    const RunResult install = runProgram(
        {CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", prefix().string()});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
  }
  static void TearDownTestSuite() { prefix_.reset(); }

  static const fs::path &prefix() { return prefix_->path(); }
  static std::string host(const std::string &name) {
    return (prefix() / "bin" / name).string();
  }
  static std::string moduleCpath() {
    return (prefix() / "lib/lua/5.1/?.so").string();
  }

private:
  static inline std::optional<ScratchDir> prefix_;
};

TEST_F(Installed, PutsEachFileInItsPlaceAndNothingElse) {
  EXPECT_EQ(filesUnder(prefix()),
            (std::set<std::string>{"bin/callbridge", "bin/linerun",
                                   "bin/sizeprobe", "bin/slotview",
                                   "bin/tintprobe", "lib/lua/5.1/mylib.so",
                                   "share/doc/luahosts/README.md"}));
}

struct HostRun {
  const char *host;
  RunOptions options;
  std::string out;
};

void PrintTo(const HostRun &run, std::ostream *os) {
  *os << run.host;
}

std::vector<HostRun> hostRuns() {
  return {
      {"sizeprobe",
       {.scripts = {{"widthHeight.lua", "width = 200\nheight = 100\n"}}},
       "width is 200\n\nheight is 100"},
      {"tintprobe",
       {.scripts = {{"configTable.lua",
                     "background = {r = 1, g = 0.5, b = 0}\n"}}},
       "red is 255\ngreen is 127\nblue is 0"},
      {"callbridge",
       {.scripts = {{"functionFile.lua", "function modifyData(x, y, s)\n"
                                         "  return x * y, s .. 'world'\n"
                                         "end\n"}}},
       "the number is 30\nthe string is Hello to world\n"
       "number is 30\nThe String is Hello to world\n"},
      {"slotview",
       {},
       "true 10 nil 'hello' \ntrue 10 nil 'hello' true \n"
       "true 10 true 'hello' \ntrue 10 true 'hello' nil nil \n"
       "true 10 true nil nil \ntrue \n"},
      {"linerun", {.input = "x = 6 * 7\nprint(x)\n"}, "42\n"},
  };
}

class InstalledHost : public Installed,
                      public testing::WithParamInterface<HostRun> {};

TEST_P(InstalledHost, Runs) {
  const HostRun &run = GetParam();
  EXPECT_EQ(runHost(host(run.host), run.options), (RunResult{run.out, "", 0}));
}

INSTANTIATE_TEST_SUITE_P(FromBin, InstalledHost, testing::ValuesIn(hostRuns()),
                         [](const auto &test) { return test.param.host; });

// LUA_CPATH names the prefix alone, so the module can come from nowhere
// else.
TEST_F(Installed, ModuleLoadsInLinerun) {
  const RunResult run =
      runHost(host("linerun"),
              {.input = SIN_LINES, .env = {{"LUA_CPATH", moduleCpath()}}});
  EXPECT_EQ(run, (RunResult{SIN_OUT, "", 0}));
}

TEST_F(Installed, ModuleLoadsInTheStockLua) {
  const RunResult run = runProgram(
      {STOCK_LUA51}, {.input = SIN_LINES, .env = stockLuaEnv(moduleCpath())});
  EXPECT_EQ(run, (RunResult{SIN_OUT, "", 0}));
}

// A copy of the checkout without what builds leave in it.
void copySource(const fs::path &to) {
  for (const auto &entry : fs::directory_iterator(SOURCE_DIR)) {
    const std::string name = entry.path().filename().string();
    if (name != ".git" && !name.starts_with("build"))
      fs::copy(entry.path(), to / name, fs::copy_options::recursive);
  }
}

// The value of `export NAME='value'` in the shell lines.
std::string exported(const std::string &lines, const std::string &name) {
  const std::string start = "export " + name + "='";
  std::istringstream stream(lines);
  for (std::string line; std::getline(stream, line);)
    if (line.starts_with(start) && line.ends_with("'"))
      return line.substr(start.size(), line.size() - start.size() - 1);
  ADD_FAILURE() << "no " << name << " in:\n" << lines;
  return "";
}

// Prints the file that require 'mylib' loads: the first one that the C
// search path names.
const std::string WHICH_FILE =
    "for p in package.cpath:gmatch('[^;]+') do\n"
    "  local f = p:gsub('?', 'mylib') if io.open(f) then print(f) break end\n"
    "end\n";

TEST(LuaRocks, MakeInstallsTheModuleIntoATree) {
  const ScratchDir source("luahosts-rock-source");
  const ScratchDir tree("luahosts-rock-tree");
  copySource(source.path());
  const std::string treeDir = tree.path().string();

  // The rock is for Lua 5.1 whichever Lua luarocks would pick by itself.
  const RunResult make =
      runProgram({LUAROCKS, "--lua-version", "5.1", "make", "--tree", treeDir},
                 {.workingDirectory = source.path().string(),
                  .timeout = std::chrono::minutes{3}});
  ASSERT_EQ(make.status, 0) << make.out << make.err;

  const RunResult path =
      runProgram({LUAROCKS, "--lua-version", "5.1", "path", "--tree", treeDir});
  ASSERT_EQ(path.status, 0) << path.err;
  // The rock is built without the sanitizers, like the stock interpreter.
  const RunResult run = runProgram(
      {STOCK_LUA51}, {.input = WHICH_FILE + SIN_LINES,
                      .env = {{"LUA_CPATH", exported(path.out, "LUA_CPATH")}}});
  EXPECT_EQ(run,
            (RunResult{treeDir + "/lib/lua/5.1/mylib.so\n" + SIN_OUT, "", 0}));
}

} // namespace
