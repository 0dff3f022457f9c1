// luahosts-trace, the tracer of the C API: on every host and example it
// changes nothing that the program does, and its lines show the calls that
// the program and the modules it loads make, and only those.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "lua_library.hpp"
#include "traces.hpp"

namespace {

namespace fs = std::filesystem;

// Every host on every example, traced and not: the same output, errors and
// status, and a trace that starts where each host starts, with its state.
using BothWaysTest = TraceTestWithParam<built::Example>;

TEST_P(BothWaysTest, TracingChangesNothing) {
  const built::Example &example = GetParam();
  if (const auto reason = withoutScriptDir(registeredHost(example.host)))
    GTEST_SKIP() << *reason;
  const std::string host = registeredHost(example.host).path;
  const RunResult plain = runHost(host, exampleRun(example));
  const Traced traced = runTraced({host}, exampleRun(example));
  EXPECT_EQ(traced.run, plain);
  const std::vector<std::string> lines = linesOf(traced.trace);
  ASSERT_FALSE(lines.empty());
  if (hostsLinkTheLibrary()) {
    // Only the calls of the module that linerun loads, if any.
    EXPECT_TRUE(isNotice(lines[0], LINKED_IN)) << lines[0];
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string &line) {
                              return line.starts_with("luaL_newstate");
                            }),
              0);
  } else {
    const std::vector<std::string> calls = callsOf(traced.trace);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], "luaL_newstate() = L  /* stack empty */");
  }
}

INSTANTIATE_TEST_SUITE_P(Registered, BothWaysTest,
                         testing::ValuesIn(built::EXAMPLES),
                         [](const auto &test) { return testName(test.param); });

// What the trace of a host shows, on a script or input of its own.
struct TraceCase {
  const char *name;
  const char *host;
  std::string script; // its script, or its input
  std::vector<std::string> lines;
  // Whether the lines hold the status of a protected call that fails, and
  // whether an error unwinds through a traced call on its way there.
  bool showsErrorStatus = false;
  bool unwindsThroughTracer = false;
};

void PrintTo(const TraceCase &c, std::ostream *os) {
  *os << c.name;
}

std::vector<TraceCase> traceCases() {
  const std::string tenth = libraryNumberText(0.1);
  return {
      {"SizeprobeReadsTheGlobals",
       "sizeprobe",
       "width = 200\nheight = 100\n",
       {"luaL_newstate() = L  /* stack empty */",
        "luaL_openlibs(L)  /* stack empty */",
        "luaL_loadfile(L, \"" + scriptPath(registeredHost("sizeprobe")) +
            "\") = 0  /* stack: function#1 */",
        "lua_pcall(L, 0, 0, 0) = 0  /* stack empty */",
        "lua_getfield(L, LUA_GLOBALSINDEX, \"width\")  /* stack: 200 */",
        "lua_getfield(L, LUA_GLOBALSINDEX, \"height\")  /* stack: 200 100 */",
        "lua_isnumber(L, -2) = 1  /* stack: 200 100 */",
        "lua_isnumber(L, -1) = 1  /* stack: 200 100 */",
        "lua_tointeger(L, -2) = 200  /* stack: 200 100 */",
        "lua_tointeger(L, -1) = 100  /* stack: 200 100 */", "lua_close(L)"}},
      // A type by its name, the number as the library writes it; the
      // string that it converts to a number stays a string on the stack.
      {"NumbersAsTheLibraryWritesThem",
       "tintprobe",
       "background = {r = 0.1, g = '0', b = 1}\n",
       {"lua_type(L, -1) = LUA_TTABLE  /* stack: table#1 */",
        "lua_gettable(L, -2)  /* stack: table#1 " + tenth + " */",
        "lua_tonumber(L, -1) = " + tenth + "  /* stack: table#1 " + tenth +
            " */",
        "lua_gettable(L, -2)  /* stack: table#1 '0' */",
        "lua_tonumber(L, -1) = 0  /* stack: table#1 '0' */"}},
      // luaL_error shows before it raises, with its message on the stack;
      // then the panic line as without the tracer.
      {"AnErrorThatDoesNotReturn",
       "sizeprobe",
       "width = 1\n",
       {"lua_isnumber(L, -1) = 0  /* stack: 1 nil */",
        "luaL_error(L, \"'height' should be a number\\n\", ...) raises an "
        "error, does not return  /* stack: 1 nil '\\'height\\' should be a "
        "number\\n' */"}},
      // A protected call's status and the stack after it, its message cut.
      {"AProtectedCallThatFails",
       "callbridge",
       "function modifyData() error('a message longer than the forty bytes "
       "that are shown') end\n",
       {"lua_pcall(L, 3, 2, 0) = LUA_ERRRUN  /* stack: '" +
        (scriptPath(registeredHost("callbridge")) + ":1: a message")
            .substr(0, DEFAULT_STRING_BYTES) +
        "'... */"},
       true},
      // Control bytes escaped, the line cut; the module's calls nested in
      // linerun's, and one unwound by an error.
      {"StringsEscapedAndCut",
       "linerun",
       "s = '\t\x01' -- a comment that goes on beyond forty bytes\n",
       {"luaL_loadstring(L, \"s = '\\t\\001' -- a comment that goes on "
        "beyon\"...) = 0  /* stack: function#1 function#2 */"}},
      {"ACallUnwoundByAnError",
       "linerun",
       "mylib = 1\nrequire 'mylib'\n",
       {"  luaL_register(L, \"mylib\", {\"sin\"}) did not return: an error "
        "unwound it",
        "lua_pcall(L, 0, 0, 0) = LUA_ERRRUN  /* stack: function#1 'name "
        "conflict for module \\'mylib\\'' */"},
       true,
       true},
  };
}

using TraceLinesTest = TraceTestWithParam<TraceCase>;

// What the tracer's notice says where an error cannot unwind through it.
constexpr char NO_UNWINDING_THROUGH_TRACER[] =
    "whose errors cannot unwind through the tracer";

TEST_P(TraceLinesTest, ShowsTheCalls) {
  if (hostsLinkTheLibrary())
    GTEST_SKIP() << HOSTS_LINK_THE_LIBRARY;
  const TraceCase &c = GetParam();
  const built::Host &host = registeredHost(c.host);
  if (const auto reason = withoutScriptDir(host))
    GTEST_SKIP() << *reason;
  RunOptions options = scriptRun(host);
  options.env = {{"LUA_CPATH", moduleCpath()}};
  if (host.readsInput)
    options.input = c.script;
  else
    options.files[scriptPath(host)] = c.script;
  if (c.showsErrorStatus && failedCallStatus() != LUA_ERRRUN)
    GTEST_SKIP() << "the library's lua_pcall returns no LUA_ERRRUN for a "
                    "call that fails, traced or not";
  const RunResult plain = runHost(host.path, options);
  const Traced traced = runTraced({host.path}, options);
  if (c.unwindsThroughTracer &&
      traced.trace.find(NO_UNWINDING_THROUGH_TRACER) != std::string::npos)
    GTEST_SKIP() << "LuaJIT's errors cannot unwind through the tracer on "
                    "this CPU, as the trace says when it starts";
  EXPECT_EQ(traced.run, plain);
  EXPECT_TRUE(holdsInOrder(linesOf(traced.trace), c.lines)) << traced.trace;
}

INSTANTIATE_TEST_SUITE_P(Hosts, TraceLinesTest, testing::ValuesIn(traceCases()),
                         [](const auto &test) { return test.param.name; });

// In a stock interpreter, which has the library linked in, the module's
// own calls are traced, and nothing of the interpreter's.
struct StockInterpreter {
  const char *name;
  const char *path;
};

void PrintTo(const StockInterpreter &stock, std::ostream *os) {
  *os << stock.name;
}

const StockInterpreter STOCK_INTERPRETERS[] = {{"Lua51", built::STOCK_LUA51},
                                               {"LuaJIT", built::STOCK_LUAJIT}};

using StockInterpreterTest = TraceTestWithParam<StockInterpreter>;

TEST_P(StockInterpreterTest, TracesTheModulesCalls) {
  const std::string sine = libraryNumberText(std::sin(1.0));
  const Traced traced =
      runTraced({GetParam().path, "-e", "require 'mylib' print(mylib.sin(1))"},
                {.env = stockLuaEnv(moduleCpath())});
  EXPECT_EQ(traced.run, (RunResult{sine + "\n", "", 0}));
  const std::vector<std::string> notices = linesOf(traced.trace);
  ASSERT_FALSE(notices.empty());
  EXPECT_TRUE(isNotice(notices[0], LINKED_IN)) << notices[0];
  const std::vector<std::string> lines = callsOf(traced.trace);
  ASSERT_EQ(lines.size(), 3u) << traced.trace;
  EXPECT_EQ(
      lines[0],
      "luaL_register(L, \"mylib\", {\"sin\"})  /* stack: 'mylib' table#1 */");
  EXPECT_EQ(lines[1], "lua_tonumber(L, 1) = 1  /* stack: 1 */");
  EXPECT_EQ(lines[2],
            "lua_pushnumber(L, " + sine + ")  /* stack: 1 " + sine + " */");
}

INSTANTIATE_TEST_SUITE_P(Both, StockInterpreterTest,
                         testing::ValuesIn(STOCK_INTERPRETERS),
                         [](const auto &test) { return test.param.name; });

// Where the trace goes, for slotview, which reads nothing: standard error,
// or the file of -o or of the variable, named relative to the directory
// where the tracer starts.
struct Destination {
  const char *name;
  std::vector<std::string> options;
  EnvVars env;
  bool onStandardError;
};

void PrintTo(const Destination &d, std::ostream *os) {
  *os << d.name;
}

const Destination DESTINATIONS[] = {
    {"StandardError", {}, {}, true},
    {"OptionO", {"-o", "trace"}, {}, false},
    {"Variable", {}, {{TRACE_FILE_VARIABLE, "trace"}}, false},
    {"OptionOverVariable",
     {"-o", "trace"},
     {{TRACE_FILE_VARIABLE, "other"}},
     false},
    {"EmptyVariable", {}, {{TRACE_FILE_VARIABLE, ""}}, true},
};

using DestinationTest = TraceTestWithParam<Destination>;

TEST_P(DestinationTest, TraceGoesThere) {
  if (!tracerStartsPrograms())
    GTEST_SKIP() << TRACER_CANNOT_START_THEM;
  if (hostsLinkTheLibrary())
    GTEST_SKIP() << HOSTS_LINK_THE_LIBRARY;
  const Destination &d = GetParam();
  const std::string slotview = hostPath("slotview");
  const RunResult plain = runHost(slotview);
  const ScratchDir dir("luahosts-trace");
  std::vector<std::string> argv = {built::TRACER};
  argv.insert(argv.end(), d.options.begin(), d.options.end());
  argv.push_back(slotview);
  const RunResult run =
      runProgram(argv, {.workingDirectory = dir.path().string(), .env = d.env});
  const fs::path file = dir.path() / "trace";
  const std::string trace = d.onStandardError ? run.err : fileContents(file);
  EXPECT_EQ(run.out, plain.out);
  EXPECT_EQ(run.status, plain.status);
  EXPECT_EQ(d.onStandardError, !fs::exists(file));
  EXPECT_FALSE(fs::exists(dir.path() / "other"));
  EXPECT_TRUE(holdsInOrder(linesOf(trace),
                           {"lua_pushnumber(L, 10)  /* stack: true 10 */",
                            "lua_settop(L, -5)  /* stack: true */"}))
      << trace;
  if (!d.onStandardError) {
    EXPECT_EQ(run.err, plain.err);
  }
}

INSTANTIATE_TEST_SUITE_P(All, DestinationTest, testing::ValuesIn(DESTINATIONS),
                         [](const auto &test) { return test.param.name; });

// With -m each line carries the mark that the manual gives the function
// called, and is otherwise the line without -m: on the lines of calls that
// return, raise or are unwound, beside the other options, to standard error,
// and wherever the option is given: to a tracer inside the tracer, to the
// outer one, or to the tracer of a program that the traced one starts.
enum class GivenTo { Tracer, InnerTracer, OuterTracer, ProgramStarted, Stderr };

struct MarkedRun {
  const char *name;
  const char *host;
  std::string script; // its script, or its input
  GivenTo given = GivenTo::Tracer;
  std::vector<std::string> options = {}; // the tracer's, besides -m
  bool unwindsThroughTracer = false;
};

void PrintTo(const MarkedRun &m, std::ostream *os) {
  *os << m.name;
}

const MarkedRun MARKED_RUNS[] = {
    {"Returned", "sizeprobe", "width = 200\nheight = 100\n"},
    {"Raises", "sizeprobe", "width = 1\n"},
    {"Unwound",
     "linerun",
     "mylib = 1\nrequire 'mylib'\n",
     GivenTo::Tracer,
     {},
     true},
    {"StringsAndStacksCut",
     "linerun",
     "print(('x'):rep(50))\n",
     GivenTo::Tracer,
     {"-s", "3", "-n", "1"}},
    {"ToStandardError", "slotview", "", GivenTo::Stderr},
    {"ToAnInnerTracer", "slotview", "", GivenTo::InnerTracer},
    {"ToTheOuterTracer", "slotview", "", GivenTo::OuterTracer},
    {"ProgramStartedInTurn", "slotview", "", GivenTo::ProgramStarted},
};

// The lines of the trace, each process's number the same in every run;
// with `marked`, each as withMark has it.
std::vector<std::string> linesAnyProcess(const std::string &trace,
                                         bool marked = false) {
  static const std::regex process(R"(^\[[0-9]+\] )");
  std::vector<std::string> lines = linesOf(trace);
  for (std::string &line : lines)
    line =
        std::regex_replace(marked ? withMark(line) : line, process, "[PID] ");
  return lines;
}

// The run of the case's host, with -m where the case gives it, or without;
// and the trace.
Traced markedRun(const MarkedRun &m, const built::Host &host, bool marks) {
  RunOptions options = scriptRun(host);
  options.env = {{"LUA_CPATH", moduleCpath()}};
  if (host.readsInput)
    options.input = m.script;
  else if (!m.script.empty())
    options.files[scriptPath(host)] = m.script;
  std::vector<std::string> outer = m.options;
  std::vector<std::string> command = {host.path};
  const std::vector<std::string> mark =
      marks ? std::vector<std::string>{"-m"} : std::vector<std::string>{};
  switch (m.given) {
  case GivenTo::Tracer:
  case GivenTo::ProgramStarted:
    outer.insert(outer.begin(), mark.begin(), mark.end());
    if (m.given == GivenTo::ProgramStarted)
      command = {"/bin/sh", "-c", std::string("'") + host.path + "'"};
    break;
  case GivenTo::InnerTracer:
    command = {built::TRACER, "-o", "inner"};
    command.insert(command.end(), mark.begin(), mark.end());
    command.push_back(host.path);
    break;
  case GivenTo::OuterTracer:
    outer = mark;
    command = {built::TRACER, "-o", "inner", host.path};
    break;
  case GivenTo::Stderr: {
    prepareTracedRun(options);
    command = {built::TRACER};
    command.insert(command.end(), mark.begin(), mark.end());
    command.push_back(host.path);
    RunResult run = runProgram(command, options);
    const std::string trace = run.err;
    run.err.clear();
    return {run, trace};
  }
  }
  return runTraced(command, options, outer);
}

using MarksTest = TraceTestWithParam<MarkedRun>;

TEST_P(MarksTest, EachLineCarriesTheMarkOfItsFunction) {
  if (hostsLinkTheLibrary())
    GTEST_SKIP() << HOSTS_LINK_THE_LIBRARY;
  const MarkedRun &m = GetParam();
  if (m.given != GivenTo::Tracer && !tracerStartsPrograms())
    GTEST_SKIP() << TRACER_CANNOT_START_THEM;
  if (m.given == GivenTo::ProgramStarted && built::LAUNCHER_KIND[0])
    GTEST_SKIP() << "the programs that a shell starts run without the "
                    "launcher that the host needs";
  const built::Host &host = registeredHost(m.host);
  if (const auto reason = withoutScriptDir(host))
    GTEST_SKIP() << *reason;
  if (m.unwindsThroughTracer)
    if (const char *reason = errorsStopAtTheTracer())
      GTEST_SKIP() << reason;
  const Traced plain = markedRun(m, host, false);
  const Traced marked = markedRun(m, host, true);
  EXPECT_EQ(marked.run, plain.run);
  const std::vector<std::string> expected = linesAnyProcess(plain.trace, true);
  EXPECT_NE(expected, linesAnyProcess(plain.trace)) << "no mark to show";
  EXPECT_EQ(linesAnyProcess(marked.trace), expected);
}

INSTANTIATE_TEST_SUITE_P(Runs, MarksTest, testing::ValuesIn(MARKED_RUNS),
                         [](const auto &test) { return test.param.name; });

// An error that no protected call catches: the call that it leaves shows
// on standard error before the panic line, which is as without the tracer.
TEST_F(TraceTest, AnUnprotectedErrorShowsBeforeThePanicLine) {
  if (!tracerStartsPrograms())
    GTEST_SKIP() << TRACER_CANNOT_START_THEM;
  if (hostsLinkTheLibrary())
    GTEST_SKIP() << HOSTS_LINK_THE_LIBRARY;
  const built::Host &sizeprobe = registeredHost("sizeprobe");
  if (const auto reason = withoutScriptDir(sizeprobe))
    GTEST_SKIP() << *reason;
  RunOptions options = scriptRun(sizeprobe);
  options.files[scriptPath(sizeprobe)] =
      "setmetatable(_G, {__index = function() error('no such global') end})\n";
  const RunResult plain = runHost(sizeprobe.path, options);
  ASSERT_EQ(plain.status, 1);
  prepareTracedRun(options);
  const RunResult traced = runProgram({built::TRACER, sizeprobe.path}, options);
  EXPECT_EQ(traced.out, plain.out);
  EXPECT_EQ(traced.status, plain.status);
  EXPECT_TRUE(traced.err.ends_with(
      "lua_getfield(L, LUA_GLOBALSINDEX, \"width\") did not return: the "
      "error, which no protected call catches, ends the program\n" +
      plain.err))
      << traced.err;
}

// A program that the traced one starts is traced too, but only the traced
// one says what the tracer cannot see: the shell of os.execute, which has
// no Lua, adds nothing to linerun's trace.
TEST_F(TraceTest, ProgramsStartedInTurnSayNothing) {
  if (built::LAUNCHER_KIND[0])
    GTEST_SKIP() << "the programs that a host starts run without the "
                    "launcher that the host needs";
  if (hostsLinkTheLibrary())
    GTEST_SKIP() << HOSTS_LINK_THE_LIBRARY;
  const built::Host &linerun = registeredHost("linerun");
  const RunResult plain =
      runHost(linerun.path, {.input = "print(os.execute('exit 3'))\n"});
  const Traced traced =
      runTraced({linerun.path}, {.input = "print(os.execute('exit 3'))\n"});
  EXPECT_EQ(traced.run, plain);
  const std::vector<std::string> lines = linesOf(traced.trace);
  EXPECT_TRUE(std::none_of(
      lines.begin(), lines.end(),
      [](const std::string &line) { return isNotice(line, NOT_LOADED); }))
      << traced.trace;
  EXPECT_TRUE(holdsInOrder(
      lines, {"luaL_newstate() = L  /* stack empty */", "lua_close(L)"}))
      << traced.trace;
}

// How the tracer itself fails: as env(1) does.
struct Failure {
  const char *name;
  std::vector<std::string> args;
  std::string err;
  int status;
  std::map<std::string, std::string> files; // in the working directory
};

void PrintTo(const Failure &f, std::ostream *os) {
  *os << f.name;
}

std::vector<Failure> failures() {
  const std::string usage =
      "usage: luahosts-trace [-m] [-l] [--check] [-o FILE] [-s BYTES] "
      "[-n VALUES] PROGRAM [ARGUMENT...]\n";
  return {
      {"NoProgram", {}, usage, 2},
      {"MarksWithoutProgram", {"-m"}, usage, 2},
      {"OptionWithoutFile", {"-o"}, usage, 2},
      {"UnknownOption", {"-x", "true"}, usage, 2},
      {"StringBytesNotANumber", {"-s", "ten", "true"}, usage, 2},
      {"StackValuesNegative", {"-n", "-1", "true"}, usage, 2},
      {"OptionWithoutValue", {"-n"}, usage, 2},
      {"FileThatCannotBeOpened",
       {"-o", "missing/trace", "true"},
       "luahosts-trace: cannot open missing/trace: " +
           std::string(std::strerror(ENOENT)) + "\n",
       125},
      {"ProgramNotFound",
       {"./missing"},
       "luahosts-trace: cannot run ./missing: " +
           std::string(std::strerror(ENOENT)) + "\n",
       127},
      // -m takes no value: what follows it is the program.
      {"MarksTakeNoValue",
       {"-m", "./missing"},
       "luahosts-trace: cannot run ./missing: " +
           std::string(std::strerror(ENOENT)) + "\n",
       127},
      {"ProgramThatCannotRun",
       {"./data"},
       "luahosts-trace: cannot run ./data: " +
           std::string(std::strerror(EACCES)) + "\n",
       126,
       {{"data", "not a program\n"}}},
  };
}

using FailureTest = TraceTestWithParam<Failure>;

TEST_P(FailureTest, EndsAsEnvDoes) {
  if (built::LAUNCHER_KIND == std::string_view("loader"))
    GTEST_SKIP() << "started by another CPU's dynamic loader, the tracer "
                    "finds the loader as its own program, and its auditor "
                    "not beside it";
  const Failure &f = GetParam();
  std::vector<std::string> argv = {built::TRACER};
  argv.insert(argv.end(), f.args.begin(), f.args.end());
  EXPECT_EQ(runProgram(argv, {.files = f.files}),
            (RunResult{"", f.err, f.status}));
}

// A tracer without its auditor beside it, as in a copy of the program
// alone.
TEST_F(TraceTest, WithoutItsAuditorTheTracerSaysSo) {
  if (!tracerStartsPrograms())
    GTEST_SKIP() << TRACER_CANNOT_START_THEM;
  const ScratchDir dir("luahosts-trace-alone");
  const fs::path copy = dir.path() / "bin" / "luahosts-trace";
  fs::create_directories(copy.parent_path());
  fs::copy_file(built::TRACER, copy);
  const std::string auditor =
      fs::relative(built::AUDITOR, fs::path(built::TRACER).parent_path())
          .generic_string();
  EXPECT_EQ(runProgram({copy.string(), "true"}),
            (RunResult{"",
                       "luahosts-trace: cannot find its auditor " +
                           copy.parent_path().string() + "/" + auditor + ": " +
                           std::strerror(ENOENT) + "\n",
                       125}));
}

// The program knows that it is traced, and which process luahosts-trace
// started: its own.
TEST_F(TraceTest, TheProgramGetsTheTracersVariables) {
  if (!tracerStartsPrograms())
    GTEST_SKIP() << TRACER_CANNOT_START_THEM;
  const std::string shell = "echo \"$" + std::string(TRACE_PID_VARIABLE) +
                            "\" $$ \"$" + TRACE_FILE_VARIABLE + "\"";
  const RunResult toStandardError =
      runProgram({built::TRACER, "/bin/sh", "-c", shell});
  const std::vector<std::string> pids = [&] {
    std::istringstream words(toStandardError.out);
    std::vector<std::string> all;
    for (std::string word; words >> word;)
      all.push_back(word);
    return all;
  }();
  ASSERT_EQ(pids.size(), 2u) << toStandardError.out;
  EXPECT_EQ(pids[0], pids[1]);
  const Traced intoFile = runTraced({"/bin/sh", "-c", shell});
  EXPECT_TRUE(intoFile.run.out.ends_with("/trace\n")) << intoFile.run.out;
}

// A trace to standard error that cannot be written: a full device, a pipe
// whose reader has gone. The program runs as without the tracer; with -l,
// which writes the trace once the program has ended, too.
TEST_F(TraceTest, ATraceThatCannotBeWrittenChangesNothing) {
  if (hostsLinkTheLibrary())
    GTEST_SKIP() << HOSTS_LINK_THE_LIBRARY;
  const std::string slotview = hostPath("slotview");
  for (const Stream &err : {Stream::readerGone(), fullDevice()}) {
    SCOPED_TRACE(err.path.empty() ? "a pipe without a reader" : err.path);
    if (err.kind == Stream::Kind::File && !hasFullDevice())
      continue;
    const RunResult plain = runHost(slotview, {.err = err});
    const Traced traced = runTraced({slotview}, {.err = err});
    EXPECT_EQ(traced.run, plain);
    if (!tracerStartsPrograms())
      continue;
    const RunResult sites =
        runProgram({built::TRACER, "-l", slotview}, {.err = err});
    EXPECT_EQ(sites.out, plain.out);
    EXPECT_EQ(sites.status, plain.status);
  }
}

// Into a full device, the trace stops, and says so once on standard error.
TEST_F(TraceTest, ATraceThatCannotBeWrittenSaysSo) {
  if (!tracerStartsPrograms())
    GTEST_SKIP() << TRACER_CANNOT_START_THEM;
  if (!hasFullDevice())
    GTEST_SKIP() << NO_FULL_DEVICE;
  if (hostsLinkTheLibrary())
    GTEST_SKIP() << HOSTS_LINK_THE_LIBRARY;
  const std::string slotview = hostPath("slotview");
  const RunResult plain = runHost(slotview);
  // With -l, luahosts-trace writes the trace once the program has ended.
  for (const bool sites : {false, true}) {
    SCOPED_TRACE(sites ? "with -l" : "without -l");
    std::vector<std::string> argv = {built::TRACER, "-o", built::FULL_DEVICE,
                                     slotview};
    if (sites)
      argv.insert(argv.begin() + 1, "-l");
    const RunResult traced = runProgram(argv);
    EXPECT_EQ(traced.out, plain.out);
    EXPECT_EQ(traced.status, plain.status);
    EXPECT_EQ(traced.err, "luahosts-trace: cannot write the trace to " +
                              std::string(built::FULL_DEVICE) + ": " +
                              std::strerror(ENOSPC) +
                              ": the trace stops here\n");
  }
}

INSTANTIATE_TEST_SUITE_P(All, FailureTest, testing::ValuesIn(failures()),
                         [](const auto &test) { return test.param.name; });

} // namespace
