#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host.hpp"
#include "lua_library.hpp"
#include "odd_bytes.hpp"
#include "run.hpp"

namespace {

using namespace std::string_literals;

const built::Host &LINERUN = registeredHost("linerun");

// The stock interpreter running linerun's twin writes every message that
// linerun must write.
RunResult reference(const std::string &input) {
  return runTwin(LINERUN, {.input = input});
}

RunResult linerun(const std::string &input) {
  return runHost(LINERUN.path, {.input = input});
}

std::string repeated(const std::string &line, int times) {
  std::string lines;
  for (int i = 0; i < times; ++i)
    lines += line;
  return lines;
}

// A line of exactly `length` characters, newline not counted, that assigns
// a string to s; any piece of it alone is an unfinished string.
std::string longAssignment(std::size_t length) {
  return "s = \"" + std::string(length - 6, 'x') + "\"\n";
}

// A line of exactly `length` bytes, its newline if any included, that
// prints the length of the string of x's that it holds.
std::string printsItsLength(std::size_t length, bool newline) {
  const std::string ending = newline ? "\n" : "";
  const std::string code = "print(#'')" + ending;
  return "print(#'" + std::string(length - code.size(), 'x') + "')" + ending;
}

// The lengths, newline included, of the lines whose newline is the last
// byte of a piece that linerun reads: it fills a fresh line buffer a piece
// at a time, up to one byte short of each capacity that the buffer grows
// through, since fgets ends each piece with a zero. The first few pieces,
// then the first that ends beyond `farOut`.
std::vector<std::size_t> pieceEnds(std::size_t farOut) {
  constexpr int FIRST_PIECES = 3;
  std::vector<std::size_t> ends;
  std::size_t capacity = LineBuffer::grown(0);
  for (; ends.size() < FIRST_PIECES || ends.back() <= farOut;
       capacity = LineBuffer::grown(capacity))
    if (ends.size() < FIRST_PIECES || capacity - 1 > farOut)
      ends.push_back(capacity - 1);
  return ends;
}

struct Case {
  std::string name;
  std::string input;
  // What the chunks print, where that is the same on every platform; the
  // twin alone tells it where the C library decides.
  std::optional<std::string> out;
  int status = 0;
};

void PrintTo(const Case &c, std::ostream *os) {
  *os << c.name;
}

// A name with bytes from 0x80 up: LuaJIT takes them as letters, Lua 5.1
// as symbols that it does not know.
const std::string HIGH_NAME = "caf\xC3\xA9";
const bool NAMES_TAKE_HIGH_BYTES =
    loadMessage(HIGH_NAME + " = 1\n", "=probe").empty();

std::vector<Case> cases() {
  std::vector<Case> all = {
      {"GlobalsPersist", "x = 10\nprint(x)\n", "10\n"},
      {"LocalsDoNot", "local y = 1\nprint(y)\n", "nil\n"},
      {"EmptyLines", "\n\n  \t\n", ""},
      {"EmptyInput", "", ""},
      {"LastLineWithoutNewline", "x = 1\nprint(x)", "1\n"},
      {"LastLineFailsWithoutNewline", "print(1)\nerror('last')", "1\n"},
      {"UnfinishedCallThenNextLineRuns", "print(\nprint('still here')\n",
       "still here\n"},
      {"ErrorWithText", "error('boom')\nprint('after')\n", "after\n"},
      {"ErrorValueTable", "error({})\nprint('after')\n", "after\n"},
      {"ErrorValuesWithoutText", "error(nil)\nerror(true)\nerror(print)\n", ""},
      {"ErrorValueNumber", "error(4.5, 0)\nerror(42)\n", ""},
      {"RuntimeErrorKeepsEarlierAssignments",
       "a = 1; b = nil + 1; a = 2\nprint(a, b)\n", "1\tnil\n"},
      {"BareExpressionIsSyntaxError", "1 + 1\nx = 2\nprint(x)\n", "2\n"},
      {"EqualsSignNamesTheChunk", "=x +\nprint('next')\n", "next\n"},
      {"AtSignNamesAFile", "@notes.lua(\n", ""},
      {"StatementsSpreadOverLinesFail",
       "for i = 1, 2 do\nprint(i)\nend\nprint('after')\n", "nil\nafter\n"},
      {"ZeroByteEndsTheChunk", "print('a')\0print('b')\nprint('c')\n"s,
       "a\nc\n"},
      {"ZeroByteEndsAFailingChunk", "error('cut')\0error('never')\n"s, ""},
      {"LineOf255RunsWhole", longAssignment(255) + "print(#s)\n", "249\n"},
      {"LineOf256RunsWhole", longAssignment(256) + "print(#s)\n", "250\n"},
      {"LineOf300RunsWhole", longAssignment(300) + "print(#s)\n", "294\n"},
      {"LineOf10000RunsWhole", longAssignment(10000) + "print(#s)\n", "9994\n"},
      {"LineOf100000RunsWhole", longAssignment(100000) + "print(#s)\n",
       "99994\n"},
      {"LongLinesInARow", repeated(longAssignment(20000), 3) + "print(#s)\n",
       "19994\n"},
      {"LongLineFailsToCompile",
       "s = \"" + std::string(20000, 'x') + "\nprint('next')\n", "next\n"},
      {"LongLineFailsToRun",
       "s = \"" + std::string(20000, 'x') + "\" error(#s)\nprint('next')\n",
       "next\n"},
      {"ZeroByteEndsALongLine",
       "print('a')\0"s + std::string(20000, 'x') + "\nprint('b')\n", "a\nb\n"},
      {"ZeroByteAfterALongLineEndsIt",
       longAssignment(20000).substr(0, 20000) + "\0error('never')\n"s +
           "print(#s)\n",
       "19994\n"},
      {"ZeroByteInAStringEndsTheChunk", "print('a\0b')\nprint('c')\n"s, "c\n"},
      {"ZeroByteFirstLeavesAnEmptyChunk", "\0print(1)\nprint(2)\n"s, "2\n"},
      {"ZeroByteBeforeTheNewline", "print(1)\0\nprint(2)\n"s, "1\n2\n"},
      // Lua 5.1's print writes a string up to a zero byte in it, LuaJIT's
      // writes it whole; io.write writes it whole on both.
      {"PrintOfAZeroByte", "print('a\\0b', '\\0c')\n", std::nullopt},
      {"WriteOfZeroBytes", "io.write('a\\0b\\255\\0')\n", "a\0b\xFF\0"s},
      {"ErrorsWithZeroBytes",
       "error('a\\0b')\nerror('\\0', 0)\nx = 'a\\0b' + 1\nprint('after')\n",
       "after\n"},
      {"BytesAbove0x7FInAString", "print('caf\xC3\xA9 \x80\xFF')\n",
       "caf\xC3\xA9 \x80\xFF\n"},
      {"BytesAbove0x7FInAName", HIGH_NAME + " = 1\nprint(" + HIGH_NAME + ")\n",
       NAMES_TAKE_HIGH_BYTES ? "1\n" : ""},
      {"BytesAbove0x7FInFailingLines",
       "x = '\xFF\x80' +\nerror('\xC3\xA9 \xFF')\n\xFF\nprint('next')\n",
       "next\n"},
      {"LongLineFailsOnce",
       "x = 0" + repeated(" x = x + 1", 40) + " error('at ' .. x)\nprint(x)\n",
       "40\n"},
      {"IoReadTakesTheNextLine",
       "line = io.read()\nprint('not run')\nprint(line)\n",
       "print('not run')\n"},
      {"IoReadAtEndOfInput", "print(io.read())", "nil\n"},
      {"IoReadRestOfInput", "rest = io.read('*a')\nx = 1\nprint(2)\n", ""},
      {"OsExitEndsWithItsStatus", "print('before')\nos.exit(3)\nprint('no')\n",
       "before\n", 3},
      {"ManyFailingLinesInARow",
       repeated("error('again')\nx = = 1\n", 500) + "print('done')\n",
       "done\n"},
      {"CarriageReturnsBeforeNewlines",
       "x = 1\r\nprint(x)\r\nerror('crlf')\r\nprint(x + 1)\r\n", "1\n2\n"},
      // A text stream, as standard input is on Windows, ends at the byte
      // 26 (Ctrl-Z); elsewhere it is a byte of the line like any other.
      {"CtrlZ", "print(1)\n\x1Aprint(2)\nprint(3)\n", std::nullopt},
      // %d goes through a C long, 32 bits on 64-bit Windows.
      {"FormatOfANumberBeyondInt", "print(string.format('%d', 2^31))\n",
       std::nullopt},
      {"FinalizersRunAtTheEnd",
       "p = newproxy(true)\n"
       "getmetatable(p).__gc = function() print('closed') end\n"
       "print('last line')\n",
       "last line\nclosed\n"},
  };
  // A line whose newline ends a piece ends there: read on into the next
  // line, the local would still be there.
  constexpr std::size_t LONGEST_ABOVE = 100000;
  const std::string start = "local s = '";
  const std::string end = "'\n";
  const std::vector<std::size_t> ends = pieceEnds(LONGEST_ABOVE);
  for (const std::size_t length : ends)
    all.push_back({"LineOf" + std::to_string(length) + "EndsWithAPiece",
                   start +
                       std::string(length - start.size() - end.size(), 'x') +
                       end + "print(s)\n",
                   "nil\n"});
  // The last line of the input, with or without its newline, ending at the
  // end of a piece or one byte before or after it, runs like any other:
  // where fgets meets the end of input right after a full piece, the line
  // read so far is the whole line.
  for (const std::size_t pieceEnd : ends)
    for (const std::size_t length : {pieceEnd - 1, pieceEnd, pieceEnd + 1})
      for (const bool newline : {true, false}) {
        const std::string line = printsItsLength(length, newline);
        all.push_back(
            {"LastLineOf" + std::to_string(length) +
                 (newline ? "WithNewline" : "WithoutNewline"),
             line,
             std::to_string(std::count(line.begin(), line.end(), 'x')) + "\n"});
      }
  return all;
}

class LinerunTest : public testing::TestWithParam<Case> {};

// The messages come from the twin; what the chunks print and the exit
// status are known by hand.
TEST_P(LinerunTest, MatchesTheStockLibrary) {
  const Case &c = GetParam();
  const RunResult run = linerun(c.input);
  EXPECT_EQ(run, reference(c.input));
  if (c.out) {
    EXPECT_EQ(run.out, *c.out);
  }
  EXPECT_EQ(run.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Input, LinerunTest, testing::ValuesIn(cases()),
                         [](const auto &test) { return test.param.name; });

// What the comparison above takes on trust from the reference loop.
TEST(Linerun, UnfinishedCallIsReportedAtLineTwoOfItsChunk) {
  EXPECT_EQ(linerun("print(\n").err,
            "[string \"print(...\"]:2: unexpected symbol near '<eof>'\n");
}

TEST(Linerun, ErrorValueWithoutTextIsWrittenAsNull) {
  EXPECT_EQ(linerun("error({})\n").err, "(null)\n");
}

class LinerunMessageTest : public testing::TestWithParam<OddString> {};

// A message is written with %s: up to its first zero byte, with the bytes
// from 0x80 up as they are.
TEST_P(LinerunMessageTest, WrittenAsACString) {
  const std::string &text = GetParam().bytes;
  EXPECT_EQ(linerun("error(" + luaLiteral(text) + ", 0)\nprint('next')\n"),
            (RunResult{"next\n", asCString(text) + "\n", 0}));
}

INSTANTIATE_TEST_SUITE_P(Texts, LinerunMessageTest,
                         testing::ValuesIn(oddTexts()),
                         [](const auto &test) { return test.param.name; });

TEST(Linerun, MessageOfAnEqualsSignLineSpansTwoLines) {
  const std::string err = linerun("=x +\n").err;
  EXPECT_TRUE(err.starts_with("x +\n:1: ")) << err;
}

TEST(Linerun, FailingLinesLeaveNothingBehind) {
  // Each failing line leaves a message of its own; kept on the stack they
  // would grow the heap by megabytes.
  std::string input = "collectgarbage()\nbase = collectgarbage('count')\n";
  for (int i = 0; i < 100000; ++i)
    input +=
        i % 2 == 0 ? "x = (\n" : "error('failure " + std::to_string(i) + "')\n";
  input += "collectgarbage()\nprint(collectgarbage('count') - base < 64)\n";
  const RunResult run = linerun(input);
  EXPECT_EQ(run.out, "true\n");
  EXPECT_EQ(run.status, 0);
}

TEST(Linerun, RunningOutOfMemoryIsThatLinesError) {
  if (const char *reason = withoutMemoryLimits())
    GTEST_SKIP() << reason;
  // Reading the line fits in the limit, holding it once more does not.
  constexpr std::size_t LINE_LENGTH = 64 << 20;
  const RunResult run = runHost(
      LINERUN.path, {.input = longAssignment(LINE_LENGTH) + "print(1)\n",
                     .memoryLimit = 100 << 20});
  EXPECT_EQ(run, (RunResult{"1\n", "not enough memory\n", 0}));
}

// A line above the length from which linerun compiles it from a Lua string
// of its own is held three times at the most: as that string, in the
// lexer's buffer, and as the string constant that the chunk assigns. From
// the line buffer it would be held a fourth time at least, in the buffer,
// and the library would copy it once more to name the chunk. A cap halfway
// between holds the first and not the second.
TEST(Linerun, LongLineIsHeldThreeTimesAtTheMost) {
  if (const char *reason = withoutMemoryLimits())
    GTEST_SKIP() << reason;
  if (underAuditor() && built::RUNTIME == std::string_view("lua5.1"))
    GTEST_SKIP() << "under the tracer's auditor the program's C library "
                    "takes no memory by growing its heap, only by mapping "
                    "pages, and Lua 5.1, which takes its memory from it, "
                    "holds a long line once more at its peak: a cap between "
                    "three copies and four cannot tell them apart";
  constexpr std::size_t LINE_LENGTH = 4 << 20;
  // What linerun takes before it reads a line, as the system counts it.
  const RunResult base =
      linerun("print(io.open('/proc/self/status'):read('*a'):match("
              "'VmPeak:%s*(%d+) kB'))\n");
  ASSERT_EQ(base.status, 0) << base.err;
  const std::size_t cap = std::stoul(base.out) * 1024 + LINE_LENGTH * 7 / 2;
  const RunResult run = runHost(
      LINERUN.path, {.input = longAssignment(LINE_LENGTH) + "print(#s)\n",
                     .memoryLimit = cap});
  EXPECT_EQ(run, (RunResult{std::to_string(LINE_LENGTH - 6) + "\n", "", 0}));
}

TEST(Linerun, ReadErrorIsNotSuccess) {
  const Stream directory =
      Stream::file(std::filesystem::temp_directory_path().string());
  const RunResult run = runHost(LINERUN.path, {.in = directory});
  EXPECT_EQ(
      run,
      (RunResult{"", readErrorLine("linerun", probeReading(directory)), 1}));
}

// Reading fails in the middle of a long line, after its first piece was
// read whole (failread.so breaks standard input at the third read): what
// was read of the line is not run, nor anything after it.
TEST(Linerun, ReadErrorInTheMiddleOfALine) {
  if (*FAILREAD == '\0')
    GTEST_SKIP() << "no library is preloaded into a program on Windows";
  if (underChecker())
    GTEST_SKIP() << "a library preloaded into the launcher need not reach "
                    "the program";
  // Preloaded after the sanitizer runtimes, which must come first.
  std::string preload = built::SANITIZER_RUNTIMES;
  preload += (preload.empty() ? "" : ":") + std::string(FAILREAD);
  const RunResult run = runHost(
      LINERUN.path,
      {.input = "print('before')\n" + longAssignment(1000) + "print('after')\n",
       .env = {{"LD_PRELOAD", preload}, {"LUAHOSTS_FAIL_READ_AT", "3"}}});
  EXPECT_EQ(run, (RunResult{"before\n",
                            readErrorLine("linerun", std::strerror(EIO)), 1}));
}

TEST(Linerun, WriteErrorIsNotSuccess) {
  if (!hasFullDevice())
    GTEST_SKIP() << NO_FULL_DEVICE;
  const RunResult run =
      runHost(LINERUN.path, {.input = "print('lost')\n", .out = fullDevice()});
  EXPECT_EQ(run.err, fullOutputLine("linerun", "lost\n"));
  EXPECT_EQ(run.status, 1);
}

// The state is closed before standard output is checked: what finalizers
// write then is written like the rest, and here it is all that fails.
TEST(Linerun, WriteErrorOfAFinalizerIsNotSuccess) {
  if (!hasFullDevice())
    GTEST_SKIP() << NO_FULL_DEVICE;
  const RunResult run = runHost(
      LINERUN.path,
      {.input = "p = newproxy(true)\n"
                "getmetatable(p).__gc = function() print('closed') end\n",
       .out = fullDevice()});
  EXPECT_EQ(run, (RunResult{"", fullOutputLine("linerun", "closed\n"), 1}));
}

// The runtime is in linerun's process as the build linked it: as its shared
// library, or linked into the program.
TEST(Linerun, HoldsTheRuntimeAsTheBuildLinksIt) {
  if (ON_WINDOWS)
    GTEST_SKIP() << "a process's maps are read as Linux shows them";
  const std::string library = built::RUNTIME == std::string_view("luajit")
                                  ? "libluajit-5.1.so"
                                  : "liblua5.1.so";
  const RunResult run =
      linerun("for l in io.lines('/proc/self/maps') do if l:find('" + library +
              "', 1, true) then print('shared') break end end\n");
  EXPECT_EQ(
      run,
      (RunResult{built::LINKING == std::string_view("shared") ? "shared\n" : "",
                 "", 0}));
}

struct PackagedModule {
  const char *name;
  std::string input;
  std::string out;
};

void PrintTo(const PackagedModule &m, std::ostream *os) {
  *os << m.name;
}

class PackagedModuleTest : public testing::TestWithParam<PackagedModule> {};

// C modules that others built against Lua 5.1 find the Lua API in linerun.
// They are found where Debian installs them, which the library's default
// path names; for a build for another CPU that is in the root of its
// runtimes.
TEST_P(PackagedModuleTest, LoadsAndWorks) {
  if (ON_WINDOWS)
    GTEST_SKIP() << "Debian's modules are for Linux";
  const PackagedModule &m = GetParam();
  const std::string cpath = std::string(built::DEBIAN_MODULES) + "/?.so;;";
  EXPECT_EQ(
      runHost(LINERUN.path, {.input = m.input, .env = {{"LUA_CPATH", cpath}}}),
      (RunResult{m.out, "", 0}));
}

INSTANTIATE_TEST_SUITE_P(
    Debian, PackagedModuleTest,
    testing::Values(
        // An error that the module raises unwinds through its frames.
        PackagedModule{"Cjson",
                       "cjson = require 'cjson'\n"
                       "print(cjson.encode({1, 2, 3}))\n"
                       "print(cjson.decode('{\"n\": [10, 20]}').n[2])\n"
                       "print((pcall(cjson.decode, '{')))\n",
                       "[1,2,3]\n20\nfalse\n"},
        PackagedModule{"Lfs",
                       "lfs = require 'lfs'\n"
                       "print(lfs.attributes('.', 'mode'))\n",
                       "directory\n"}),
    [](const auto &test) { return test.param.name; });

} // namespace
