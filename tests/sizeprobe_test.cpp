/*
 * Places a script at the path where the sizeprobe host looks for it, runs the host and compares
 * standard output, standard error and exit status with what is expected. One table of scripts
 * feeds two parameterised tests, one for the host and one for its twin, so both are held to the
 * same results. Separate tests cover how the panic line ends and output that cannot be written.
 * The constants are built from one another during static initialisation, so their order in the
 * file matters.
 */
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lua_library.hpp"
#include "run.hpp"

namespace {

const built::Host &SIZEPROBE = registeredHost("sizeprobe");
const std::string PATH = scriptPath(SIZEPROBE);

// No newline follows the height: printed(200, 100) is "width is 200", an empty line, then "height
// is 100".
std::string printed(int width, int height) {
  return "width is " + std::to_string(width) + "\n\nheight is " +
         std::to_string(height);
}

// Both messages carry a newline of their own, which stays inside the parentheses of Lua's panic
// line and pushes the closing one onto the next line.
const std::string WIDTH_MESSAGE = "'width' should be a number\n";
const std::string HEIGHT_MESSAGE = "'height' should be a number\n";

const std::string CHUNK = precompiled("width = 30\nheight = 40\n", "@" + PATH);

// The same script precompiled by the other runtime's stock interpreter.
std::string otherRuntimesChunk() {
  // The string_view on one side makes this a comparison of text, not of addresses.
  const char *other = built::RUNTIME == std::string_view("luajit")
                          ? built::STOCK_LUA51
                          : built::STOCK_LUAJIT;
  return runProgram({other, "-e",
                     "io.write(string.dump(loadstring("
                     "'width = 30 height = 40')))"})
      .out;
}

const std::string OTHER_RUNTIMES = otherRuntimesChunk();

// A script of nullopt stands for no file at all. Strings that Lua converts to numbers count as
// sizes: ' 0x1E0 ' is 256 + 224 = 480. error adds the position to a string or a number, hence ":1:
// 42", but not at level 0, hence the bare "late". When both globals are wrong, the width message
// is the one expected.
std::vector<ScriptCase> cases() {
  std::vector<ScriptCase> all = {
      {"MainPath", "width = 200\nheight = 100\n", {printed(200, 100), "", 0}},
      {"NumericStrings",
       "width = '640'\nheight = ' 0x1E0 '\n",
       {printed(640, 480), "", 0}},
      {"ReturnedValuesDiscarded",
       "width = 1\nheight = 2\nreturn 5, 6\n",
       {printed(1, 2), "", 0}},
      // Each runtime writes chunks of its own format and refuses the other's.
      {"PrecompiledByTheOtherRuntime", OTHER_RUNTIMES,
       configFailure(loadMessage(OTHER_RUNTIMES, "@" + PATH))},
      {"MissingScript", std::nullopt,
       configFailure("cannot open " + PATH + ": " + std::strerror(ENOENT))},
      {"SyntaxError", "width = = 1\n",
       configFailure(PATH + ":1: unexpected symbol near '='")},
      {"ErrorAtTopLevel", "width = 1\n\nerror('no size today')\n",
       configFailure(PATH + ":3: no size today")},
      {"ErrorValueWithoutText", "error({})\n", configFailure("(null)")},
      {"ErrorValueNumber", "error(42)\n", configFailure(PATH + ":1: 42")},
      {"PrintsBeforeFailing", "print('starting')\nerror('late', 0)\n",
       fatal("cannot run config file: late", "starting\n")},
      {"WidthMissing", "height = 100\n", fatal(WIDTH_MESSAGE)},
      {"NeitherSet", "local w, h = 1, 2\n", fatal(WIDTH_MESSAGE)},
      {"WidthBoolean", "width = true\nheight = 1\n", fatal(WIDTH_MESSAGE)},
      {"WidthTable", "width = {}\nheight = 1\n", fatal(WIDTH_MESSAGE)},
      {"WidthNotNumericString", "width = '10px'\nheight = 1\n",
       fatal(WIDTH_MESSAGE)},
      {"WidthCheckedBeforeHeight", "width = 'wide'\nheight = 'tall'\n",
       fatal(WIDTH_MESSAGE)},
      {"HeightMissing", "width = 200\n", fatal(HEIGHT_MESSAGE)},
      {"HeightNotNumber", "width = 200\nheight = 'tall'\n",
       fatal(HEIGHT_MESSAGE)},
  };
  // A chunk carries the byte order of the machine that wrote it.
  if (const auto swapped = inTheOtherByteOrder(CHUNK))
    all.push_back({"PrecompiledInTheOtherByteOrder", *swapped,
                   configFailure(loadMessage(*swapped, "@" + PATH))});
  // Like the byte order case, this one joins the table only when the helper could make such a
  // chunk.
  if (const auto bad =
          precompiledWithBadConstant("width = 30\nheight = 40\n", "@" + PATH))
    all.push_back({"PrecompiledChunkWithABadConstant", *bad,
                   configFailure(loadMessage(*bad, "@" + PATH))});
  return all;
}

class SizeprobeTest : public ScriptDirTest<ScriptCase> {};

TEST_P(SizeprobeTest, OutputErrorAndStatus) {
  EXPECT_EQ(runScriptCase(SIZEPROBE, GetParam()), GetParam().expected);
}

// The fuzzing trusts the twin to do what the host does.
TEST_P(SizeprobeTest, TwinAgrees) {
  EXPECT_EQ(runTwinCase(SIZEPROBE, GetParam()), GetParam().expected);
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Scripts, SizeprobeTest, testing::ValuesIn(cases()),
                         [](const auto &test) { return test.param.name; });

TEST(Sizeprobe, PanicLineEndsInClosingParenthesisOnItsOwnLine) {
  if (const auto reason = withoutScriptDir())
    GTEST_SKIP() << *reason;
  const RunResult run =
      runHost(SIZEPROBE.path, {.files = {{PATH, "height = 1\n"}}});
  EXPECT_EQ(run.err, "PANIC: unprotected error in call to Lua API ('width' "
                     "should be a number\n)\n");
}

// The bytes as they reach the file, not the text that they stand for: the
// library writes the panic line through a text stream too.
TEST(Sizeprobe, PanicLineEndsAsATextStreamEndsALine) {
  if (const auto reason = withoutScriptDir())
    GTEST_SKIP() << *reason;
  const Outcome outcome =
      runProcess({SIZEPROBE.path}, {.files = {{PATH, "height = 1\n"}}});
  EXPECT_EQ(outcome.result,
            (RunResult{"", textBytes(panicLine(WIDTH_MESSAGE)), 1}));
}

TEST(Sizeprobe, WriteErrorIsNotSuccess) {
  if (const auto reason = withoutScriptDir())
    GTEST_SKIP() << *reason;
  if (!hasFullDevice())
    GTEST_SKIP() << NO_FULL_DEVICE;
  // The script is valid, so the failure can come only from writing the output.
  const RunResult run =
      runHost(SIZEPROBE.path, {.files = {{PATH, "width = 1\nheight = 2\n"}},
                               .out = fullDevice()});
  EXPECT_EQ(run.err, fullOutputLine("sizeprobe", printed(1, 2)));
  EXPECT_EQ(run.status, 1);
}

} // namespace
