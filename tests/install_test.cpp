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

#include "run.hpp"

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
    const RunResult install =
        runProgram({CMAKE_COMMAND, "--install", built::BINARY_DIR, "--prefix",
                    prefix().string()});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
  }
  static void TearDownTestSuite() { prefix_.reset(); }

  static const fs::path &prefix() { return prefix_->path(); }
  static std::string host(const std::string &name) {
    return (prefix() / "bin" / name).string();
  }
  static std::string installedCpath() {
    return (prefix() / "lib/lua/5.1/?.so").string();
  }

private:
  static inline std::optional<ScratchDir> prefix_;
};

// The hosts and their man pages, the module, the overview and the README.
std::set<std::string> installedFiles() {
  std::set<std::string> files = {
      "lib/lua/5.1/mylib.so", "share/doc/luahosts/README.md",
      "share/man/man3/mylib.3", "share/man/man7/luahosts.7"};
  for (const built::Host &host : built::HOSTS) {
    files.insert("bin/" + std::string(host.name));
    files.insert("share/man/man1/" + std::string(host.name) + ".1");
  }
  return files;
}

TEST_F(Installed, PutsEachFileInItsPlaceAndNothingElse) {
  EXPECT_EQ(filesUnder(prefix()), installedFiles());
}

class InstalledHost : public Installed,
                      public testing::WithParamInterface<built::Example> {};

// Each installed host gives what the built one gives on its examples, with
// the installed module.
TEST_P(InstalledHost, RunsItsExamples) {
  const built::Example &example = GetParam();
  RunOptions options = exampleRun(example);
  const RunResult built = runHost(registeredHost(example.host).path, options);
  options.env = {{"LUA_CPATH", installedCpath()}};
  EXPECT_EQ(runHost(host(example.host), options), built);
}

INSTANTIATE_TEST_SUITE_P(FromBin, InstalledHost,
                         testing::ValuesIn(built::EXAMPLES),
                         [](const auto &test) { return testName(test.param); });

// LUA_CPATH names the prefix alone, so the module can come from nowhere
// else.
TEST_F(Installed, ModuleLoadsInLinerun) {
  const RunResult run =
      runHost(host("linerun"),
              {.input = SIN_LINES, .env = {{"LUA_CPATH", installedCpath()}}});
  EXPECT_EQ(run, (RunResult{SIN_OUT, "", 0}));
}

TEST_F(Installed, ModuleLoadsInTheStockLua) {
  const RunResult run =
      runProgram({built::STOCK_LUA51},
                 {.input = SIN_LINES, .env = stockLuaEnv(installedCpath())});
  EXPECT_EQ(run, (RunResult{SIN_OUT, "", 0}));
}

// A copy of the checkout without what builds leave in it.
void copySource(const fs::path &to) {
  for (const auto &entry : fs::directory_iterator(built::SOURCE_DIR)) {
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
  const RunResult run =
      runProgram({built::STOCK_LUA51},
                 {.input = WHICH_FILE + SIN_LINES,
                  .env = {{"LUA_CPATH", exported(path.out, "LUA_CPATH")}}});
  EXPECT_EQ(run,
            (RunResult{treeDir + "/lib/lua/5.1/mylib.so\n" + SIN_OUT, "", 0}));
}

} // namespace
