// What several hosts do alike, each tested on every host that does it, from
// one table: a fault in one host's copy of the behaviour must not hide
// behind the others'.
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "lua_library.hpp"
#include "odd_bytes.hpp"
#include "run.hpp"

namespace built {
void PrintTo(const Host &host, std::ostream *os) {
  *os << host.name;
}
} // namespace built

namespace {

using namespace std::string_literals;

// A global that a host reads, and what the host's script sets it to.
struct ReadGlobal {
  const char *host;
  const char *global;
  const char *value; // a Lua expression
  const char *rest;  // the rest of the script: the host's other globals
};

void PrintTo(const ReadGlobal &g, std::ostream *os) {
  *os << g.host << " " << g.global;
}

const ReadGlobal READ_GLOBALS[] = {
    {"sizeprobe", "width", "7", "height = 8\n"},
    {"sizeprobe", "height", "8", "width = 7\n"},
    {"tintprobe", "background", "{r = 1, g = 0.5, b = 0}", ""},
    {"callbridge", "modifyData",
     "function(a, b, s) return a * b, s .. 'world' end", ""},
};

// The script with the global set in the table of globals, as usual.
std::string settingIt(const ReadGlobal &g) {
  return std::string(g.global) + " = " + g.value + "\n" + g.rest;
}

// The script with the global left out of the table of globals, and the
// table's __index metamethod doing this with its key instead.
std::string throughIndex(const ReadGlobal &g, const std::string &body) {
  return "setmetatable(_G, {__index = function(_, key)\n"
         "  if key == '" +
         std::string(g.global) + "' then " + body +
         " end\n"
         "end})\n" +
         g.rest;
}

class ReadGlobalTest : public ScriptDirTest<ReadGlobal> {
protected:
  const built::Host &host = registeredHost(GetParam().host);

  RunResult runHostOn(const std::string &script) const {
    return runScriptCase(host, {"", script, {}});
  }

  RunResult runTwinOn(const std::string &script) const {
    return runTwinCase(host, {"", script, {}});
  }
};

// The host looks the global up as a script would, metamethods included, so
// a global that __index supplies counts as one that is set. The fuzzing
// trusts the twin to do the same.
TEST_P(ReadGlobalTest, SuppliedByIndexOfTheGlobals) {
  const ReadGlobal &g = GetParam();
  const RunResult set = runTwinOn(settingIt(g));
  ASSERT_EQ(set.status, 0) << "the script that sets it fails: " << set.err;
  const std::string supplied =
      throughIndex(g, "return " + std::string(g.value));
  EXPECT_EQ(runHostOn(supplied), set);
  EXPECT_EQ(runTwinOn(supplied), set);
}

// An error of the look-up ends the run with its message, as the host's
// other fatal errors do.
TEST_P(ReadGlobalTest, IndexOfTheGlobalsRaises) {
  const ReadGlobal &g = GetParam();
  const std::string script = throughIndex(g, "error('no ' .. key .. ' here')");
  const RunResult raised =
      fatal(scriptPath(host) + ":2: no " + g.global + " here");
  EXPECT_EQ(runHostOn(script), raised);
  EXPECT_EQ(runTwinOn(script), raised);
}

INSTANTIATE_TEST_SUITE_P(Hosts, ReadGlobalTest, testing::ValuesIn(READ_GLOBALS),
                         [](const auto &test) {
                           return std::string(test.param.host) + "_" +
                                  test.param.global;
                         });

class ReadGlobalTextTest
    : public ScriptDirTest<std::tuple<ReadGlobal, OddString>> {};

// The message of such an error reaches standard error as the panic handler
// writes it, through %s: up to its first zero byte, and the bytes from 0x80
// up as they are.
TEST_P(ReadGlobalTextTest, IndexOfTheGlobalsRaisesIt) {
  const auto &[g, text] = GetParam();
  const built::Host &host = registeredHost(g.host);
  const ScriptCase raises = {
      "", throughIndex(g, "error(" + luaLiteral(text.bytes) + ", 0)"), {}};
  EXPECT_EQ(runScriptCase(host, raises), fatal(text.bytes));
  EXPECT_EQ(runTwinCase(host, raises), fatal(text.bytes));
}

INSTANTIATE_TEST_SUITE_P(Hosts, ReadGlobalTextTest,
                         testing::Combine(testing::ValuesIn(READ_GLOBALS),
                                          testing::ValuesIn(oddTexts())),
                         [](const auto &test) {
                           const ReadGlobal &g = std::get<0>(test.param);
                           return std::string(g.host) + "_" + g.global + "_" +
                                  std::get<1>(test.param).name;
                         });

// The registered hosts that run Lua code of a user's, a script or their
// input, each on its first example.
std::vector<built::Example> runningUserCode() {
  std::vector<built::Example> examples;
  for (const built::Host &host : built::HOSTS)
    if (readsScript(host) || host.readsInput)
      examples.push_back(firstExample(host));
  return examples;
}

// The line that the finalizer of LEAVES_A_FINALIZER prints.
const std::string FINALIZER_LINE = "closed";

// Lines that leave a finalizer that prints when the state closes. The file
// that they open takes standard output's descriptor when that starts
// closed, and closing the state closes it.
const std::string LEAVES_A_FINALIZER =
    "taken = io.open('taken.txt', 'w')\n"
    "p = newproxy(true)\n"
    "getmetatable(p).__gc = function() print('" +
    FINALIZER_LINE + "') end\n";

// A host that runs a user's code, on its first example with lines before
// it; `normal` is what it gives on the example alone.
class UserCodeTest : public testing::TestWithParam<built::Example> {
protected:
  void SetUp() override {
    if (const auto reason = withoutScriptDir(host))
      GTEST_SKIP() << *reason;
    normal = runHost(host.path, exampleRun(GetParam()));
    ASSERT_EQ(normal.status, 0) << "the example fails: " << normal.err;
  }

  const built::Host &host = registeredHost(GetParam().host);
  RunResult normal; // the example alone
};

// What finalizers write when the state closes reaches standard output,
// after all that the host wrote itself.
TEST_P(UserCodeTest, FinalizerWritesWhenTheStateCloses) {
  EXPECT_EQ(runHost(host.path, exampleWith(GetParam(), LEAVES_A_FINALIZER)),
            (RunResult{normal.out + FINALIZER_LINE + "\n", normal.err, 0}));
}

// What finalizers write must be checked like the rest. Standard output
// starts closed, so the file that the lines open takes its descriptor, and
// a flush before the state closes would write the results into that file.
// Closing the state closes the file, and then the finalizer writes: the
// flush after it finds no descriptor, and the run fails. A host that
// flushed before closing the state would write the results, lose the
// finalizer's line unnoticed and end with status 0.
TEST_P(UserCodeTest, WritesOfFinalizersCount) {
  if (ON_WINDOWS)
    GTEST_SKIP() << "a new file takes the lowest free descriptor only on "
                    "POSIX systems";
  RunOptions options = exampleWith(GetParam(), LEAVES_A_FINALIZER);
  options.out = Stream::closed();
  const Writing writing =
      probeWriting(Stream::closed(), normal.out + FINALIZER_LINE + "\n");
  EXPECT_EQ(
      runHost(host.path, options),
      (RunResult{"", normal.err + writeErrorLine(host.name, writing), 1}));
}

// The module loads in every host that runs a user's code, from the C search
// path that the demo gives it (exampleRun), and finds the Lua API there.
TEST_P(UserCodeTest, LoadsTheModule) {
  const std::string loads = "require 'mylib'\n"
                            "print(type(mylib.sin), mylib.sin(0))\n";
  EXPECT_EQ(runHost(host.path, exampleWith(GetParam(), loads)),
            (RunResult{"function\t0\n" + normal.out, normal.err, 0}));
}

INSTANTIATE_TEST_SUITE_P(Hosts, UserCodeTest,
                         testing::ValuesIn(runningUserCode()),
                         [](const auto &test) { return testName(test.param); });

// The registered hosts that read a script.
std::vector<built::Host> readingScripts() {
  std::vector<built::Host> hosts;
  for (const built::Host &host : built::HOSTS)
    if (readsScript(host))
      hosts.push_back(host);
  return hosts;
}

class ScriptLoadTest : public ScriptDirTest<built::Host> {};

// A directory where the script should be fails to load as a file that
// cannot be read, in the library's words.
TEST_P(ScriptLoadTest, ScriptPathIsADirectory) {
  const std::string path = scriptPath(GetParam());
  const RunResult run =
      runHost(GetParam().path, {.files = {{path + "/inside.lua", ""}}});
  EXPECT_EQ(run, configFailure(fileLoadMessage(std::nullopt, path)));
}

INSTANTIATE_TEST_SUITE_P(Hosts, ScriptLoadTest,
                         testing::ValuesIn(readingScripts()),
                         [](const auto &test) { return test.param.name; });

class ScriptRaisesTextTest
    : public ScriptDirTest<std::tuple<built::Host, OddString>> {};

// The library's message for the error, whole, goes into "cannot run config
// file: %s" and then through the panic handler's %s: what reaches standard
// error ends at its first zero byte, with the bytes from 0x80 up as they
// are.
TEST_P(ScriptRaisesTextTest, MessageAsACString) {
  const auto &[host, text] = GetParam();
  const std::string script = "x = 1\nerror(" + luaLiteral(text.bytes) + ")\n";
  const RunResult expected =
      configFailure(runMessage(script, "@" + scriptPath(host)));
  const ScriptCase raises = {"", script, {}};
  EXPECT_EQ(runScriptCase(host, raises), expected);
  EXPECT_EQ(runTwinCase(host, raises), expected);
}

INSTANTIATE_TEST_SUITE_P(Hosts, ScriptRaisesTextTest,
                         testing::Combine(testing::ValuesIn(readingScripts()),
                                          testing::ValuesIn(oddTexts())),
                         [](const auto &test) {
                           return std::string(std::get<0>(test.param).name) +
                                  "_" + std::get<1>(test.param).name;
                         });

// The host's script made over from its first example, a file at `path`.
struct ScriptForm {
  const char *name;
  std::string (*make)(const std::string &example, const std::string &path);
};

void PrintTo(const ScriptForm &form, std::ostream *os) {
  *os << form.name;
}

// luaL_loadfile reads a script as a text stream, skips a first line that
// starts with '#', and takes a precompiled chunk as well as source. On
// Windows the byte 26 (Ctrl-Z) ends the text there; elsewhere it is a byte
// that Lua does not take.
const ScriptForm SCRIPT_FORMS[] = {
    {"ShebangLine",
     [](const std::string &example, const std::string &) {
       return "#!/usr/bin/env lua\n" + example;
     }},
    {"Precompiled",
     [](const std::string &example, const std::string &path) {
       return precompiled(example, "@" + path);
     }},
    {"PrecompiledCutShort",
     [](const std::string &example, const std::string &path) {
       const std::string chunk = precompiled(example, "@" + path);
       return chunk.substr(0, chunk.size() / 2);
     }},
    {"CtrlZAfterTheExample",
     [](const std::string &example, const std::string &) {
       return example + "\x1A error('not run')\n";
     }},
    // Bytes from 0x80 up are letters of a name to LuaJIT, and symbols that
    // Lua 5.1 does not take; in a comment or a string both take them.
    {"BytesAbove0x7FInANameAfterTheExample",
     [](const std::string &example, const std::string &) {
       return example + "caf\xC3\xA9 = 1\n";
     }},
    // The loader reads the file by its length: a zero byte in it is a byte
    // of the source, which a string may hold.
    {"OddBytesInACommentAndAStringAfterTheExample",
     [](const std::string &example, const std::string &) {
       return example + "-- caf\xC3\xA9 \xFF\nlocal s = 'a\0b\x80\xFF'\n"s;
     }},
    {"ZeroByteBetweenStatementsAfterTheExample",
     [](const std::string &example, const std::string &) {
       return example + "\0 error('not run')\n"s;
     }},
};

class ScriptFormTest
    : public ScriptDirTest<std::tuple<built::Host, ScriptForm>> {};

// The library loads the script as its loader loads a file of those bytes,
// and what it loads runs as the example does.
TEST_P(ScriptFormTest, LoadsAsTheLibraryLoadsAFile) {
  const auto &[host, form] = GetParam();
  const built::Example &example = firstExample(host);
  const std::string path = scriptPath(host);
  RunOptions options = exampleRun(example);
  const RunResult normal = runHost(host.path, options);
  ASSERT_EQ(normal.status, 0) << "the example fails: " << normal.err;
  std::string &script = options.files[path];
  script = form.make(script, path);
  const std::string message = fileLoadMessage(script, path);
  const RunResult expected = message.empty() ? normal : configFailure(message);
  EXPECT_EQ(runHost(host.path, options), expected);
  // The fuzzing trusts the twin to do the same.
  EXPECT_EQ(runTwin(host, options), expected);
}

INSTANTIATE_TEST_SUITE_P(Hosts, ScriptFormTest,
                         testing::Combine(testing::ValuesIn(readingScripts()),
                                          testing::ValuesIn(SCRIPT_FORMS)),
                         [](const auto &test) {
                           return std::string(std::get<0>(test.param).name) +
                                  "_" + std::get<1>(test.param).name;
                         });

// A number that a host stores in an int, and the script that hands it
// the number written so.
struct IntegerRead {
  const char *host;
  const char *name;
  std::string (*script)(const std::string &number);
};

void PrintTo(const IntegerRead &read, std::ostream *os) {
  *os << read.host << " " << read.name;
}

const IntegerRead INTEGER_READS[] = {
    {"sizeprobe", "Width",
     [](const std::string &number) {
       return "width = " + number + "\nheight = 1\n";
     }},
    {"sizeprobe", "Height",
     [](const std::string &number) {
       return "width = 1\nheight = " + number + "\n";
     }},
    {"callbridge", "FirstResult",
     [](const std::string &number) {
       return "function modifyData(a, b, s)\n  return " + number + ", s\nend\n";
     }},
};

// Numbers that are no int, as Lua writes them. The library decides how a
// fraction becomes an integer, which differs between CPUs: rounded or
// truncated. Beyond int, lua_tointeger gives more than an int holds, and
// the int keeps what it can of that: never a conversion of the number to
// int, which has no result for these.
struct NotAnInt {
  const char *name;
  const char *lua;
  double number;
};

void PrintTo(const NotAnInt &n, std::ostream *os) {
  *os << n.lua;
}

const NotAnInt NOT_INTS[] = {
    {"TwoAndAHalf", "2.5", 2.5},
    {"ThreeAndAHalf", "3.5", 3.5},
    {"AboveAHalf", "2.7", 2.7},
    {"NegativeFraction", "-2.7", -2.7},
    {"Is1e10", "1e10", 1e10},
    {"IsMinus1e10", "-1e10", -1e10},
    {"Is2To32Plus5", "2^32 + 5", 0x1p32 + 5},
    {"Is2To53", "2^53", 0x1p53},
};

class IntegerReadTest
    : public ScriptDirTest<std::tuple<IntegerRead, NotAnInt>> {};

// The host gives what it gives for the integer that the library makes of
// the number.
TEST_P(IntegerReadTest, ConvertedAsTheLibraryConverts) {
  const auto &[read, notAnInt] = GetParam();
  const built::Host &host = registeredHost(read.host);
  const std::string integer = std::to_string(libraryInteger(notAnInt.number));
  const RunResult expected =
      runScriptCase(host, {"", read.script(integer), {}});
  ASSERT_EQ(expected.status, 0) << "the script fails: " << expected.err;
  const ScriptCase given = {"", read.script(notAnInt.lua), {}};
  EXPECT_EQ(runScriptCase(host, given), expected);
  // The fuzzing trusts the twin to do the same.
  EXPECT_EQ(runTwinCase(host, given), expected);
}

INSTANTIATE_TEST_SUITE_P(Hosts, IntegerReadTest,
                         testing::Combine(testing::ValuesIn(INTEGER_READS),
                                          testing::ValuesIn(NOT_INTS)),
                         [](const auto &test) {
                           const IntegerRead &read = std::get<0>(test.param);
                           return std::string(read.host) + "_" + read.name +
                                  "_" + std::get<1>(test.param).name;
                         });

class NumeralReadTest
    : public ScriptDirTest<std::tuple<IntegerRead, OddString>> {};

// Whether a string with such bytes around a numeral is a number, and which,
// is the library's to say: Lua 5.1 reads a string up to its first zero
// byte, LuaJIT reads all of it. The host gives what it gives for the
// integer that the library reads in the string, and for a string that the
// library reads no number in what it gives for a table.
TEST_P(NumeralReadTest, ReadAsTheLibraryReadsIt) {
  const auto &[read, numeral] = GetParam();
  const built::Host &host = registeredHost(read.host);
  const std::optional<double> number = libraryNumber(numeral.bytes);
  const std::string instead =
      number ? std::to_string(libraryInteger(*number)) : "{}";
  const RunResult expected =
      runScriptCase(host, {"", read.script(instead), {}});
  const ScriptCase given = {"", read.script(luaLiteral(numeral.bytes)), {}};
  EXPECT_EQ(runScriptCase(host, given), expected);
  // The fuzzing trusts the twin to do the same.
  EXPECT_EQ(runTwinCase(host, given), expected);
}

INSTANTIATE_TEST_SUITE_P(Hosts, NumeralReadTest,
                         testing::Combine(testing::ValuesIn(INTEGER_READS),
                                          testing::ValuesIn(oddNumerals("64"))),
                         [](const auto &test) {
                           const IntegerRead &read = std::get<0>(test.param);
                           return std::string(read.host) + "_" + read.name +
                                  "_" + std::get<1>(test.param).name;
                         });

} // namespace
