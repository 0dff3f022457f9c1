// The conventions of the project's programs, on top of process.hpp: the
// hosts and the lessons as the build registered them, where the hosts'
// scripts go, the Lua variables, the lines that the hosts write when they
// fail, and how the stock interpreters load our module.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "built.hpp"
#include "process.hpp"
#include "variables.hpp" // what luahosts-trace tells its auditor

// The registered host of this name; throws std::out_of_range if there is
// none.
const built::Host &registeredHost(std::string_view name);

// The path of the registered host of this name built on the runtime, the
// build's own or another, and linked as `linking` says ("shared" or
// "static") or else as the build links that runtime; throws
// std::out_of_range if there is none.
std::string hostOn(std::string_view name, std::string_view runtime,
                   std::string_view linking = "");

// Whether the host reads a script from the script directory.
inline bool readsScript(const built::Host &host) {
  return *host.script != '\0';
}

// The path of the host's script, relative to the working directory: a key
// for RunOptions::files.
std::string scriptPath(const built::Host &host);

// The directory above the script directory that every run shares (on
// Windows, C:/Dorvale), when what is there was not made by a run: it is
// left untouched, and no host can be run on a script of ours. None where
// the runs can have it, and where the script directory lies in each run's
// own fresh directory (elsewhere).
std::optional<std::string> foreignScriptDir();

// The variables that the stock interpreters read at start-up and the
// package library when it looks for modules.
inline constexpr const char *LUA_VARIABLES[] = {"LUA_INIT", "LUA_PATH",
                                                "LUA_CPATH"};

// The start of every notice: a line in which the tracer says what it
// cannot see or do.
inline constexpr char NOTICE_PREFIX[] = "luahosts-trace: ";

// The notices of a program that has the library linked into it, and of
// one that has none.
inline constexpr char LINKED_IN[] =
    " has the Lua library linked into it: its own calls of the C API cannot "
    "be traced, only those of the C modules that it loads";
inline constexpr char NOT_LOADED[] =
    " does not load the Lua library: no call of the C API can be traced, "
    "unless it loads the library later";

// runProcess for a program that embeds Lua, a host or a stock interpreter:
// it sees the Lua variables only where the options set them, and what it
// wrote is kept as the text that it wrote (textWritten). Started through an
// auditor, a program that has the library linked into it (a stock
// interpreter) gets the tracer's notice of that, which says only that its
// own calls go unchecked, those of its modules being checked: the notice is
// taken out of what it wrote, whatever else the tracer wrote stays.
Outcome runLuaProgram(const std::vector<std::string> &argv,
                      RunOptions options = {});

// Options for a run of the host, or of its twin, in which it finds the
// script directory empty: where the host reads a script, the run has the
// directory to itself (see RunOptions::directories).
RunOptions scriptRun(const built::Host &host);

// The host's first registered example; null when it has none.
const built::Example *firstExampleOf(std::string_view host);

// How the demo runs an example: in a fresh directory, the example as the
// host's script or as its input, and the built module on the C search path.
RunOptions exampleRun(const built::Example &example);

// The registered run of the lesson of this name with this argument ("" for
// its main path, "fail" for its failure path); throws std::out_of_range if
// there is none.
const built::Lesson &registeredLesson(const std::string &name,
                                      const std::string &argument);

// The command line of the lesson's run: its program, then its argument if
// it has one.
std::vector<std::string> lessonArgv(const built::Lesson &lesson);

// Options for the lesson's run: a fresh working directory with nothing in
// it, since a lesson reads no file.
RunOptions lessonRun(const built::Lesson &lesson);

// Sets in `options` what a run of a host under the tracer needs besides
// the tracer itself.
void prepareTracedRun(RunOptions &options);

// Whether luahosts-trace can start the build's programs itself: not where
// they start through an emulator or another CPU's loader.
bool tracerStartsPrograms();

// A run of a command under the tracer of the C API (built::TRACER): the
// command line and the options to run it with.
struct TracedRun {
  std::vector<std::string> argv;
  RunOptions options;
};

// The run of argv with `options` under the tracer, the trace written to
// `traceFile`; with `checking`, under its checks (--check), which write
// there what they find. Where the build's programs start through an
// emulator or another CPU's loader, which the tracer cannot start them
// with, argv itself, with the auditor set in the options as the tracer
// would set it.
TracedRun tracedRun(const std::vector<std::string> &argv,
                    const std::string &traceFile, RunOptions options,
                    bool checking = false);

// What a C string made of the bytes holds, as printf's %s writes it and
// lua_pushfstring's %s takes it: the bytes up to the first zero byte.
std::string asCString(const std::string &bytes);

// The panic line that a host writes for a fatal error with this message:
// the message goes through %s, so it ends at its first zero byte.
std::string panicLine(const std::string &message);

// What a host writes on standard error when standard output could not be
// written, for this reason; with none when the reason is not known.
std::string writeErrorLine(const std::string &host,
                           const std::string &reason = "");

// What a host that reads standard input writes when that cannot be read,
// for this reason.
std::string readErrorLine(const std::string &host, const std::string &reason);

// The C search path that finds this module file, and nothing else.
std::string cpathFor(const std::filesystem::path &module);

// The one that finds the built module.
std::string moduleCpath();

// Variables for running the stock lua5.1 or luajit on a module of this
// build: LUA_CPATH set to `cpath` unless it is empty and, when the build is
// instrumented, the sanitizer runtimes preloaded, since the stock
// interpreters are built without them.
EnvVars stockLuaEnv(const std::string &cpath);
