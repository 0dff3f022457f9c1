// What several hosts do alike, each tested on every host that does it, from
// one table: a fault in one host's copy of the behaviour must not hide
// behind the others'.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run.hpp"

namespace {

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
  const std::string script =
      throughIndex(GetParam(), "error('no ' .. key .. ' here')");
  const RunResult raised = runTwinOn(script);
  ASSERT_EQ(raised.status, 1) << "the twin does not raise: " << raised.out;
  EXPECT_EQ(runHostOn(script), raised);
}

INSTANTIATE_TEST_SUITE_P(Hosts, ReadGlobalTest, testing::ValuesIn(READ_GLOBALS),
                         [](const auto &test) {
                           return std::string(test.param.host) + "_" +
                                  test.param.global;
                         });

} // namespace
