// The examples are what users see first, in the demo: each must still give
// what it shows. Every example in the registry needs its outcome here.
#include <cmath>
#include <filesystem>
#include <map>
#include <numbers>
#include <string>

#include <gtest/gtest.h>

#include "lua_library.hpp"
#include "run.hpp"

namespace {

namespace fs = std::filesystem;

// Each example's outcome, by its file under examples/ (the host's name for
// one that reads nothing).
std::map<std::string, RunResult> outcomes() {
  // Written through libraryNumberText, so that the expected text has the digits that the runtime's
  // library prints. In doubles sin(pi/6) comes out just under 0.5, and what is shown depends on
  // that rounding.
  const std::string area = libraryNumberText(std::numbers::pi * 4);
  const std::string sine = libraryNumberText(std::sin(std::numbers::pi / 6));
  // Each outcome is standard output, standard error and status. An error need not mean status 1:
  // session.lua has a syntax error on standard error and still ends with 0.
  return {
      {"widthHeight.lua", {"width is 200\n\nheight is 100", "", 0}},
      {"broken/widthHeight.lua",
       {"", panicLine("'height' should be a number\n"), 1}},
      {"configTable.lua", {"red is 152\ngreen is 204\nblue is 255", "", 0}},
      {"broken/configTable.lua",
       {"", panicLine("invalid component in background color"), 1}},
      {"functionFile.lua",
       {"the number is 30\nthe string is Hello to world\n"
        "number is 30\nThe String is Hello to world\n",
        "", 0}},
      {"broken/functionFile.lua", {"", panicLine("error in function "), 1}},
      {"slotview",
       {"true 10 nil 'hello' \ntrue 10 nil 'hello' true \n"
        "true 10 true 'hello' \ntrue 10 true 'hello' nil nil \n"
        "true 10 true nil nil \ntrue \n",
        "", 0}},
      {"session.lua",
       {"area\t" + area + "\nscale\tnil\nsin(pi/6)\t" + sine +
            "\nsin('0')\t0\n",
        "[string \"print(\"half\" .. )...\"]:1: unexpected symbol near ')'\n",
        0}},
      {"longLine.lua", {"4000\t8002000\n", "", 0}},
  };
}

class ExampleTest : public testing::TestWithParam<built::Example> {
protected:
  // Asked of this example's own host; a skip here keeps the test's body from running.
  void SetUp() override {
    if (const auto reason = withoutScriptDir(registeredHost(GetParam().host)))
      GTEST_SKIP() << *reason;
  }
};

TEST_P(ExampleTest, GivesWhatItShows) {
  const built::Example &example = GetParam();
  const std::string file = example.file;
  // SOURCE_DIR/examples/broken/widthHeight.lua becomes broken/widthHeight.lua; generic_string
  // keeps the slashes forward on Windows too, as the map's keys have them.
  const std::string key =
      file.empty()
          ? example.host
          : fs::relative(file, fs::path(built::SOURCE_DIR) / "examples")
                .generic_string();
  // Held in a local because the iterator found below points into it.
  const std::map<std::string, RunResult> all = outcomes();
  const auto outcome = all.find(key);
  // Fatal, since the comparison after it dereferences the iterator.
  ASSERT_NE(outcome, all.end()) << "no outcome for the example " << key;
  EXPECT_EQ(runHost(registeredHost(example.host).path, exampleRun(example)),
            outcome->second);
}

// A newly registered example gets its test from here by itself, and fails at the lookup until
// outcomes() has its key.
INSTANTIATE_TEST_SUITE_P(Registered, ExampleTest,
                         testing::ValuesIn(built::EXAMPLES),
                         [](const auto &test) { return testName(test.param); });

} // namespace
