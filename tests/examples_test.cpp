// The example scripts are what users see first, in the demo and the README:
// each must still give what they say it gives.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_run.hpp"
#include "lua_library.hpp"

namespace {

namespace fs = std::filesystem;

std::string example(const std::string &name) {
  std::ifstream file(fs::path(EXAMPLES_DIR) / name, std::ios::binary);
  EXPECT_TRUE(file) << name;
  return {std::istreambuf_iterator<char>(file),
          std::istreambuf_iterator<char>()};
}

struct Example {
  const char *name;
  std::string host;
  std::string script; // the file under examples/, as the host's script
  RunResult expected;
};

void PrintTo(const Example &e, std::ostream *os) {
  *os << e.name;
}

std::vector<Example> examples() {
  return {
      {"Sizeprobe",
       SIZEPROBE,
       "widthHeight.lua",
       {"width is 200\n\nheight is 100", "", 0}},
      {"SizeprobeBroken",
       SIZEPROBE,
       "broken/widthHeight.lua",
       {"", panicLine("'height' should be a number\n"), 1}},
      {"Tintprobe",
       TINTPROBE,
       "configTable.lua",
       {"red is 152\ngreen is 204\nblue is 255", "", 0}},
      {"TintprobeBroken",
       TINTPROBE,
       "broken/configTable.lua",
       {"", panicLine("invalid component in background color"), 1}},
      {"Callbridge",
       CALLBRIDGE,
       "functionFile.lua",
       {"the number is 30\nthe string is Hello to world\n"
        "number is 30\nThe String is Hello to world\n",
        "", 0}},
      {"CallbridgeBroken",
       CALLBRIDGE,
       "broken/functionFile.lua",
       {"", panicLine("error in function "), 1}},
  };
}

class ExampleTest : public testing::TestWithParam<Example> {};

TEST_P(ExampleTest, GivesWhatItSays) {
  const Example &e = GetParam();
  const std::string fileName = fs::path(e.script).filename();
  EXPECT_EQ(runHost(e.host, {.scripts = {{fileName, example(e.script)}}}),
            e.expected);
}

INSTANTIATE_TEST_SUITE_P(Scripts, ExampleTest, testing::ValuesIn(examples()),
                         [](const auto &test) { return test.param.name; });

TEST(Examples, LinerunSession) {
  const std::string cpath = fs::path(SINEMOD).parent_path() / "?.so";
  const RunResult run = runHost(LINERUN, {.input = example("session.lua"),
                                          .env = {{"LUA_CPATH", cpath}}});
  const std::string area = libraryNumberText(std::numbers::pi * 4);
  const std::string sine = libraryNumberText(std::sin(std::numbers::pi / 6));
  EXPECT_EQ(run, (RunResult{"area\t" + area + "\nscale\tnil\nsin(pi/6)\t" +
                                sine + "\nsin('0')\t0\n",
                            "[string \"print(\"half\" .. )...\"]:1: "
                            "unexpected symbol near ')'\n",
                            0}));
}

} // namespace
