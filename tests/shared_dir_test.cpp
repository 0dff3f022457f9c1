// How a run takes the directory that every run on the machine shares (on
// Windows the hosts' script directory, C:/Dorvale), tried on a scratch
// directory that stands in for it: what a user made there is reported at
// once and left as it is; a run waits only for another run.
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "process.hpp"
#include "shared_dir.hpp"

namespace fs = std::filesystem;

namespace {

// What is under the directory: each file's bytes and each directory (as
// "/"), by its path relative to it.
std::map<std::string, std::string> treeOf(const fs::path &dir) {
  std::map<std::string, std::string> tree;
  for (const auto &entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(entry.path(), dir).generic_string();
    tree[name] = entry.is_directory() ? "/" : fileContents(entry.path());
  }
  return tree;
}

// The names under the directory.
std::set<std::string> namesUnder(const fs::path &dir) {
  std::set<std::string> names;
  for (const auto &[name, contents] : treeOf(dir))
    names.insert(name);
  return names;
}

const std::set<std::string> MARK_ONLY = {RUN_MARK};

class SharedDirTest : public testing::Test {
protected:
  ~SharedDirTest() override {
    std::error_code ignored;
    fs::remove(lockFileFor(dir), ignored);
  }

  const ScratchDir scratch{"luahosts-shared"};
  const fs::path dir = scratch.path() / "Dorvale";
};

TEST_F(SharedDirTest, AbsentIsMadeForTheRunAndRemovedAfter) {
  {
    const SharedDir taken(dir);
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_FALSE(isForeign(dir));
    EXPECT_EQ(namesUnder(dir), MARK_ONLY);
    writeFile(dir / "workspace/widthHeight.lua", "width = 1\n");
  }
  EXPECT_TRUE(fs::is_empty(scratch.path()))
      << "left beside it: " << fs::directory_iterator(scratch.path())->path();
}

// What a user may have there instead.
struct Foreign {
  const char *name;
  void (*make)(const fs::path &dir);
};

void PrintTo(const Foreign &foreign, std::ostream *os) {
  *os << foreign.name;
}

const Foreign FOREIGN[] = {
    {"AUsersScript",
     [](const fs::path &dir) {
       writeFile(dir / "workspace/mine.lua", "width = 640\nheight = 480\n");
     }},
    {"EmptyFolders",
     [](const fs::path &dir) { fs::create_directories(dir / "workspace"); }},
    {"AFile", [](const fs::path &dir) { writeFile(dir, "not a directory"); }},
};

class ForeignTest : public SharedDirTest,
                    public testing::WithParamInterface<Foreign> {};

TEST_P(ForeignTest, IsReportedAtOnceAndLeftUntouched) {
  GetParam().make(dir);
  const auto before = treeOf(scratch.path());
  EXPECT_TRUE(isForeign(dir));
  try {
    const SharedDir taken(dir);
    ADD_FAILURE() << "taken";
  } catch (const ForeignDirectory &foreign) {
    EXPECT_EQ(foreign.dir(), dir);
    EXPECT_NE(std::string(foreign.what()).find(dir.string()), std::string::npos)
        << foreign.what();
  }
  EXPECT_EQ(treeOf(scratch.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Made, ForeignTest, testing::ValuesIn(FOREIGN),
                         [](const auto &test) { return test.param.name; });

// One process has it; another run waits, and takes it afresh once the
// first has ended, though the first left it behind.
TEST_F(SharedDirTest, ARunsDirectoryIsWaitedForThenTakenAfresh) {
  const fs::path release = scratch.path() / "release";
  std::future<Outcome> holder = std::async(std::launch::async, [&] {
    return runProcess({HOLDER, dir.string(), release.string()},
                      {.timeout = std::chrono::minutes{1}});
  });
  while (!fs::exists(dir / "held"))
    ASSERT_EQ(holder.wait_for(std::chrono::milliseconds{10}),
              std::future_status::timeout)
        << "the holder ended: " << holder.get().result.err;

  std::future<std::set<std::string>> next = std::async(std::launch::async, [&] {
    const SharedDir taken(dir);
    return namesUnder(dir);
  });
  EXPECT_EQ(next.wait_for(std::chrono::milliseconds{300}),
            std::future_status::timeout)
      << "taken while the holder had it";
  writeFile(release, "");
  EXPECT_EQ(holder.get().result.status, 0);
  EXPECT_EQ(next.get(), MARK_ONLY);
  fs::remove(release);
  EXPECT_TRUE(fs::is_empty(scratch.path()));
}

} // namespace
