// What users get from `cmake --install` and from `luarocks make`, or on
// Windows from the zip, run from where it was installed, not from the
// build tree.
#include <algorithm>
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

#include "pe_file.hpp"
#include "run.hpp"

namespace fs = std::filesystem;

namespace {

// Every file under the directory, by its path relative to it.
std::set<std::string> filesUnder(const fs::path &dir) {
  std::set<std::string> files;
  for (const auto &entry : fs::recursive_directory_iterator(dir))
    if (!entry.is_directory())
      files.insert(fs::relative(entry.path(), dir).generic_string());
  return files;
}

const std::string SIN_LINES = "require 'mylib'\n"
                              "print(mylib.sin(0), mylib.sin(math.pi / 2))\n";
const std::string SIN_OUT = "0\t1\n";

// Where a file of the build tree is installed, relative to the prefix: the
// build tree is laid out as an installation is.
fs::path installedAs(const std::string &built) {
  return fs::relative(built, built::BINARY_DIR);
}

// The zip unpacked by ctest on Windows, a fresh installation elsewhere.
const bool FROM_PACKAGE = *PACKAGE_TREE != '\0';

class Installed : public testing::Test {
protected:
  static void SetUpTestSuite() {
    if (FROM_PACKAGE) {
      prefix_ = PACKAGE_TREE;
      return;
    }
    scratch_.emplace("luahosts-install");
    prefix_ = scratch_->path();
    const RunResult install =
        runProgram({CMAKE_COMMAND, "--install", built::BINARY_DIR, "--prefix",
                    prefix().string()});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
  }
  static void TearDownTestSuite() { scratch_.reset(); }

  static const fs::path &prefix() { return prefix_; }
  static std::string host(const std::string &name) {
    return (prefix() / installedAs(registeredHost(name).path)).string();
  }
  static std::string installedCpath() {
    return cpathFor(prefix() / installedAs(built::MODULE_FILE));
  }

private:
  static inline fs::path prefix_;
  static inline std::optional<ScratchDir> scratch_;
};

// The hosts and their man pages, the module, the overview and the README;
// on Windows the runtime's DLL beside the hosts.
std::set<std::string> installedFiles() {
  std::set<std::string> files = {
      installedAs(built::MODULE_FILE).generic_string(),
      "share/doc/luahosts/README.md", "share/man/man3/mylib.3",
      "share/man/man7/luahosts.7"};
  for (const built::Host &host : built::HOSTS) {
    files.insert(installedAs(host.path).generic_string());
    files.insert("share/man/man1/" + std::string(host.name) + ".1");
  }
  if (ON_WINDOWS)
    files.insert("bin/lua51.dll");
  return files;
}

TEST_F(Installed, PutsEachFileInItsPlaceAndNothingElse) {
  EXPECT_EQ(filesUnder(prefix()), installedFiles());
}

// What the zip ships is stripped, on either runtime: no program or DLL in
// it carries the sections of debugging information.
TEST_F(Installed, ShipsNoDebuggingSections) {
  if (!FROM_PACKAGE)
    GTEST_SKIP() << "only the Windows zip is stripped";
  for (const std::string &name : filesUnder(prefix())) {
    if (!name.ends_with(".exe") && !name.ends_with(".dll"))
      continue;
    const std::vector<std::string> sections = peSections(prefix() / name);
    EXPECT_NE(std::find(sections.begin(), sections.end(), ".text"),
              sections.end())
        << name << " has no code";
    for (const std::string &section : sections)
      EXPECT_FALSE(section.starts_with(".debug")) << name << ": " << section;
  }
}

class InstalledHost : public Installed,
                      public testing::WithParamInterface<built::Example> {
protected:
  void SetUp() override {
    if (const auto reason = withoutScriptDir(registeredHost(GetParam().host)))
      GTEST_SKIP() << *reason;
  }
};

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
// else. On Windows the default C path finds it beside the program.
TEST_F(Installed, ModuleLoadsInLinerun) {
  EnvVars env;
  if (!ON_WINDOWS)
    env = {{"LUA_CPATH", installedCpath()}};
  const RunResult run =
      runHost(host("linerun"), {.input = SIN_LINES, .env = env});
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
  if (FROM_PACKAGE)
    GTEST_SKIP() << "Windows users get the zip";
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
