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
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "doc_links.hpp"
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

// The parts of the guided reading in the zip, beside the man pages.
std::vector<std::string> readingPages() {
  std::vector<std::string> pages;
  std::istringstream parts(READING);
  for (std::string part; std::getline(parts, part, ':');)
    pages.push_back("doc/" + part + ".html");
  return pages;
}

// The man pages by their file names: each host's, the module's, the
// overview and the tracer's.
std::vector<std::string> manPages() {
  std::vector<std::string> pages = {"mylib.3", "luahosts.7"};
  for (const built::Host &host : built::HOSTS)
    pages.push_back(std::string(host.name) + ".1");
  pages.push_back("luahosts-trace.1");
  return pages;
}

// The hosts, the module, the tracer where it is built, the man pages and
// the README. On Windows, the zip: the runtime's DLL beside the hosts, the
// pages as HTML with the guided reading, every example, and a README of
// its own at the top.
std::set<std::string> installedFiles() {
  std::set<std::string> files = {
      installedAs(built::MODULE_FILE).generic_string()};
  for (const built::Host &host : built::HOSTS)
    files.insert(installedAs(host.path).generic_string());
  if (*built::TRACER != '\0')
    files.insert({installedAs(built::TRACER).generic_string(),
                  installedAs(built::AUDITOR).generic_string()});
  // The auditors of the other word size, which decline.
  std::istringstream declining(built::DECLINING_AUDITORS);
  for (std::string auditor; std::getline(declining, auditor, ':');)
    files.insert(installedAs(auditor).generic_string());
  if (!ON_WINDOWS) {
    files.insert("share/doc/luahosts/README.md");
    for (const std::string &page : manPages())
      files.insert("share/man/man" + page.substr(page.size() - 1) + "/" + page);
    return files;
  }
  files.insert({"bin/lua51.dll", "README.md"});
  for (const std::string &page : readingPages())
    files.insert(page);
  for (const std::string &page : manPages())
    files.insert("doc/" + page + ".html");
  const fs::path examples = fs::path(built::SOURCE_DIR) / "examples";
  for (const built::Example &example : built::EXAMPLES)
    if (*example.file != '\0')
      files.insert("examples/" +
                   fs::relative(example.file, examples).generic_string());
  return files;
}

TEST_F(Installed, PutsEachFileInItsPlaceAndNothingElse) {
  EXPECT_EQ(filesUnder(prefix()), installedFiles());
}

// The zip is all that a Windows user has: every link between its files
// leads to one of them.
TEST_F(Installed, LinksLeadToFilesInTheTree) {
  if (!FROM_PACKAGE)
    GTEST_SKIP() << "the installed README is the source tree's, and leads "
                    "into it";
  std::set<std::string> linking;
  for (const std::string &name : filesUnder(prefix())) {
    const fs::path file = prefix() / name;
    if (file.extension() != ".md" && file.extension() != ".html")
      continue;
    for (const std::string &target : linkTargets(file)) {
      // A file of the machine that wrote the page, which Windows lacks.
      EXPECT_FALSE(target.starts_with("file:")) << name << ": " << target;
      if (isRelative(target)) {
        linking.insert(name);
        EXPECT_EQ(brokenLink(prefix(), file, target), "")
            << name << ": " << target;
      }
    }
  }
  // Each page links at least to its own sections, and the README and the
  // parts of the reading to them.
  EXPECT_EQ(linking.size(), manPages().size() + 1 + readingPages().size());
  for (const std::string &page : readingPages())
    EXPECT_TRUE(linking.contains(page)) << page;
}

// The examples of LUA_CPATH name the folder that a zip unpacks to: the
// zip's own README this one, the pages that every zip shares one of them,
// for either runtime and either CPU.
TEST_F(Installed, DocsNameTheFolderThatTheZipUnpacksTo) {
  if (!FROM_PACKAGE)
    GTEST_SKIP() << "only the Windows zip unpacks to a folder of its name";
  const std::string folder = prefix().filename().string();
  const std::string version = folder.substr(0, folder.find("-windows-"));
  const std::regex anyZip(version + R"(-windows-[a-z0-9]+-(lua5\.1|luajit))");
  static const std::regex example(R"(LUA_CPATH=C:\\([^\\]+)\\)");
  const fs::path readme = prefix() / "README.md";
  const fs::path pages[] = {readme, prefix() / "doc/luahosts.7.html",
                            prefix() / "doc/mylib.3.html",
                            fs::path(built::SOURCE_DIR) / "docs/install.md"};
  for (const fs::path &page : pages) {
    const std::string text = fileContents(page);
    int examples = 0;
    for (std::sregex_iterator match(text.begin(), text.end(), example), end;
         match != end; ++match, ++examples) {
      const std::string named = (*match)[1];
      EXPECT_TRUE(page == readme ? named == folder
                                 : std::regex_match(named, anyZip))
          << page << " names " << named;
    }
    EXPECT_GT(examples, 0) << page;
  }
}

// A folder whose name has letters that the system's ANSI code page may
// lack (which letters depends on the locale). The runtime makes
// package.cpath from the program's path in that code page, so from there a
// host finds the module exactly when the stock interpreter does; with a C
// path relative to the working directory, both find it.
TEST_F(Installed, ModuleFromAFolderOutsideTheAnsiCodePage) {
  if (!FROM_PACKAGE)
    GTEST_SKIP() << "only on Windows is the C path made from the program's";
  const ScratchDir scratch("luahosts-folder");
  const fs::path folder = scratch.path() / fs::path(u8"Инструменты");
  fs::create_directory(folder);
  fs::copy(prefix() / "bin", folder / "bin", fs::copy_options::recursive);
  const fs::path stock = folder / "bin" / fs::path(built::STOCK_LUA).filename();
  fs::copy_file(built::STOCK_LUA, stock);
  const auto utf8 = [](const fs::path &path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
  };
  const std::string host =
      utf8(folder / installedAs(registeredHost("linerun").path));
  const std::string lines = "loaded = pcall(require, 'mylib')\n"
                            "print(loaded and mylib.sin(0))\n";
  const RunOptions asInstalled{.input = lines,
                               .workingDirectory = utf8(folder)};
  EXPECT_EQ(runProgram({host}, asInstalled),
            runProgram({utf8(stock)}, asInstalled));
  RunOptions relative = asInstalled;
  relative.env = {{"LUA_CPATH", "bin\\?.dll"}};
  EXPECT_EQ(runProgram({host}, relative), (RunResult{"0\n", "", 0}));
  EXPECT_EQ(runProgram({utf8(stock)}, relative), (RunResult{"0\n", "", 0}));
}

// The programs and DLLs under the directory, by their path relative to it.
std::set<std::string> programFiles(const fs::path &dir) {
  std::set<std::string> programs;
  for (const std::string &name : filesUnder(dir))
    if (name.ends_with(".exe") || name.ends_with(".dll"))
      programs.insert(name);
  return programs;
}

// What the zip ships is stripped, on either runtime: no program or DLL in
// it carries the sections of debugging information.
TEST_F(Installed, ShipsNoDebuggingSections) {
  if (!FROM_PACKAGE)
    GTEST_SKIP() << "only the Windows zip is stripped";
  for (const std::string &name : programFiles(prefix())) {
    const std::vector<std::string> sections = peSections(prefix() / name);
    EXPECT_NE(std::find(sections.begin(), sections.end(), ".text"),
              sections.end())
        << name << " has no code";
    for (const std::string &section : sections)
      EXPECT_FALSE(section.starts_with(".debug")) << name << ": " << section;
  }
}

// What the zip ships needs no DLL but its own and Windows' kernel and C
// runtime: none of mingw-w64's (libgcc, the C++ library, winpthreads),
// which 32-bit mingw-w64 would link as DLLs of their own unless told not
// to, and which a Windows machine does not have.
TEST_F(Installed, NeedsNoDllButItsOwnAndWindows) {
  if (!FROM_PACKAGE)
    GTEST_SKIP() << "only the Windows zip is checked for the DLLs it needs";
  std::set<std::string> available = {"kernel32.dll", "msvcrt.dll"};
  for (const std::string &name : filesUnder(prefix()))
    available.insert(dllName(fs::path(name).filename().string()));
  for (const std::string &name : programFiles(prefix()))
    for (const auto &[dll, names] : peLinks(prefix() / name).imports)
      EXPECT_EQ(available.count(dllName(dll)), 1U) << name << " needs " << dll;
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

// The installed tracer finds the auditor installed beside it.
TEST_F(Installed, TracerFindsItsAuditor) {
  if (*built::TRACER == '\0')
    GTEST_SKIP() << "the tracer is built only for Linux";
  if (!tracerStartsPrograms())
    GTEST_SKIP() << "the tracer cannot start a program that runs through "
                    "an emulator or another CPU's loader";
  const std::string tracer = (prefix() / installedAs(built::TRACER)).string();
  const RunResult run = runProgram({tracer, host("slotview")});
  EXPECT_EQ(run.status, 0);
  // A host with the library linked into it has only the notice of that.
  const char *first = built::LINKING == std::string_view("static")
                          ? "luahosts-trace: "
                          : "luaL_newstate() = L  /* stack empty */\n";
  EXPECT_TRUE(run.err.starts_with(first)) << run.err;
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
  if (*built::CROSS_CPU != '\0')
    GTEST_SKIP() << "luarocks builds the rock for this machine, not for "
                 << built::CROSS_CPU;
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
