// Everything that lists the hosts takes them from the registry; these tests
// fail when a registered host is missing from one that cannot: the demo,
// the fuzzing and the README's table of deliverables. (The install test
// checks the installed set.)
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "run.hpp"

namespace {

namespace fs = std::filesystem;

TEST(Registry, DemoShowsEveryHost) {
  if (const auto reason = withoutScriptDir())
    GTEST_SKIP() << *reason;
  const RunResult demo = runHost(DEMO);
  ASSERT_EQ(demo.status, 0) << demo.err;
  for (const built::Host &host : built::HOSTS)
    EXPECT_NE(demo.out.find("\n=== " + std::string(host.name) + ": "),
              std::string::npos)
        << host.name;
}

TEST(Registry, FuzzingTakesEveryHostThatReadsInput) {
  if (ON_WINDOWS)
    GTEST_SKIP() << "the fuzzing runs on Linux";
  const fs::path source = built::SOURCE_DIR;
  const RunResult list = runProgram(
      {(source / "fuzz/campaign.sh").string(), "--list", built::BINARY_DIR});
  ASSERT_EQ(list.status, 0) << list.err;
  std::set<std::string> readers;
  for (const built::Host &host : built::HOSTS) {
    if (*host.script == '\0' && !host.readsInput)
      continue;
    readers.insert(host.name);
    EXPECT_NE(*host.twin, '\0') << host.name << " has no twin";
    const fs::path seeds = source / "fuzz/seeds" / host.name;
    EXPECT_TRUE(fs::is_directory(seeds) && !fs::is_empty(seeds))
        << host.name << " has no seeds in " << seeds;
  }
  const std::vector<std::string> listed = linesOf(list.out);
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), readers);
}

// The first cell of each row of the first table under "## The
// deliverables".
std::set<std::string> readmeDeliverables() {
  std::ifstream readme(fs::path(built::SOURCE_DIR) / "README.md");
  std::set<std::string> names;
  bool inSection = false;
  bool inTable = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with("## ")) {
      inSection = line == "## The deliverables";
    } else if (inSection && line.starts_with("|")) {
      inTable = true;
      if (!line.starts_with("| `"))
        continue;
      names.insert(line.substr(3, line.find('`', 3) - 3));
    } else if (inTable) {
      break;
    }
  }
  return names;
}

TEST(Registry, ReadmeListsEveryDeliverable) {
  // The module, and the tracer beside the hosts (on every platform, though
  // it is built only for Linux).
  std::set<std::string> deliverables = {"sinemod", "luahosts-trace"};
  for (const built::Host &host : built::HOSTS)
    deliverables.insert(host.name);
  EXPECT_EQ(readmeDeliverables(), deliverables);
}

} // namespace
