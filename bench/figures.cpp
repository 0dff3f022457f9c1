// What each figure measures, against which peers, and what its ratios mean:
// the figures of the module and of start-up here, linerun's in
// throughput.cpp, linerun_figures.cpp and compute.cpp.
#include "figures.hpp"

#include <string>
#include <vector>

#include "hosts.hpp"
#include "measure.hpp"

namespace {

constexpr int SIN_CALLS = 5'000'000;

// The same loop in a stock interpreter around either sine, after loading
// the module in both, so that only the function called differs.
// `interpreter` is the command line before -e: the interpreter and its
// options, such as luajit's -joff. Started from the launcher: in luajit a
// run is over in a tenth of a second, and forking this process would weigh
// on it.
Program sineLoop(std::string name, std::vector<std::string> interpreter,
                 const char *function) {
  interpreter.push_back("-e");
  interpreter.push_back(format("require 'mylib' local sin = %s local sum = 0 "
                               "for i = 1, %d do sum = sum + sin(i) end "
                               "io.write(string.format('%%.17g', sum))",
                               function, SIN_CALLS));
  return withOwnPeak({std::move(name),
                      std::move(interpreter),
                      {.env = stockLuaEnv(moduleCpath())}});
}

// mylib.sin against math.sin in one interpreter.
struct SinePair {
  Program mylib;
  Program math;
};

// `where` ends the names of both, as "in luajit".
SinePair sinePair(const std::string &where,
                  const std::vector<std::string> &interpreter) {
  return {sineLoop("mylib.sin " + where, interpreter, "mylib.sin"),
          sineLoop("math.sin " + where, interpreter, "math.sin")};
}

Row sineRow(const Medians &medians, const SinePair &pair, Goal goal,
            std::string subject = "") {
  const auto callsPerSecond = [&medians](const Program &loop) {
    return SIN_CALLS / medians.at(loop.name).seconds;
  };
  const double mylib = callsPerSecond(pair.mylib);
  const double math = callsPerSecond(pair.math);
  return {subject.empty() ? pair.mylib.name : subject,
          rate(mylib, "calls"),
          pair.math.name,
          rate(math, "calls"),
          mylib / math,
          goal};
}

// LuaJIT runs math.sin as a function of its own virtual machine: its
// compiler puts it into the trace, and its interpreter runs it without a C
// call frame. mylib.sin is a call through the classic C API, which a trace
// cannot hold, so the trace stops and starts anew around it. Said when the
// module falls below the goal that it meets in lua5.1; the row with the
// compiler off shows how much of the gap is the compiler's.
std::string luajitCause(const Row &compiled, const Row &interpreted) {
  if (AT_LEAST_0_95.holds(compiled.ratio))
    return "";
  return format("; in luajit math.sin is the virtual machine's own: its "
                "compiler puts it into the trace, while calls through the "
                "classic C API are not compiled into traces (the trace ends "
                "and starts anew around each), and its interpreter runs "
                "math.sin without the C call frame that mylib.sin needs: "
                "with the compiler off mylib.sin makes %.2f of its calls",
                interpreted.ratio);
}

} // namespace

Figure sine() {
  const SinePair lua51 = sinePair("in lua5.1", {built::STOCK_LUA51});
  const SinePair luajit = sinePair("in luajit", {built::STOCK_LUAJIT});
  const SinePair interpreted =
      sinePair("in luajit -joff", {built::STOCK_LUAJIT, "-joff"});
  std::vector<Trial> trials;
  for (const SinePair &pair : {lua51, luajit, interpreted}) {
    requireSameOutput(pair.mylib, pair.math);
    trials.push_back(timed(pair.mylib));
    trials.push_back(timed(pair.math));
  }
  const Medians medians = measure(trials, ROUNDS);
  const Row stock = sineRow(medians, lua51, AT_LEAST_0_95);
  const Row compiled = sineRow(medians, luajit, NONE);
  const Row withoutCompiler =
      sineRow(medians, interpreted, NONE, "  the same, compiler off");
  Figure figure;
  figure.rows = {stock, compiled, withoutCompiler};
  figure.verdict =
      format("mylib.sin makes %.2f of the calls of math.sin in lua5.1, and "
             "%.2f in luajit",
             stock.ratio, compiled.ratio) +
      luajitCause(compiled, withoutCompiler);
  return figure;
}

namespace {

// sizeprobe built on the runtime against the runtime's stock interpreter
// running the same script and printing the same two lines. Both are timed
// by the launcher: forking this process, larger than either program, takes
// longer the larger it is, up to more than a start-up.
struct StartupPair {
  Program host;
  Program peer;
};

StartupPair startupOn(std::string_view runtime, const char *interpreter) {
  const std::string script = scriptPath(registeredHost("sizeprobe"));
  const RunOptions withScript{
      .files = {{script, "width = 640\nheight = 480\n"}}, .ownPeak = true};
  const std::string runtimeName(runtime);
  return {{"sizeprobe on " + runtimeName,
           {hostOn("sizeprobe", runtime)},
           withScript},
          {runtimeName + " -e",
           {interpreter, "-e",
            "dofile('" + script +
                "') io.write(string.format('width is %d\\n\\n"
                "height is %d', width, height))"},
           withScript}};
}

Row startupRow(const Medians &medians, const StartupPair &pair) {
  const double hostSeconds = medians.at(pair.host.name).seconds;
  const double peerSeconds = medians.at(pair.peer.name).seconds;
  return {pair.host.name,
          format("%.2f ms", 1000 * hostSeconds),
          pair.peer.name + ", same script",
          format("%.2f ms", 1000 * peerSeconds),
          hostSeconds / peerSeconds,
          AT_MOST_1};
}

// The stock luajit has LuaJIT linked into its own executable, where sizeprobe
// loads it as a shared library: one more object for the dynamic loader to
// map and relocate.
std::string sharedLibraryCause(const Row &onLuajit) {
  if (onLuajit.met())
    return "";
  return "; on luajit sizeprobe loads LuaJIT as the shared library "
         "libluajit-5.1.so.2, which the dynamic loader maps and relocates, "
         "while the stock luajit has it linked into its executable";
}

} // namespace

Figure startup() {
  const StartupPair lua51 = startupOn("lua5.1", built::STOCK_LUA51);
  const StartupPair luajit = startupOn("luajit", built::STOCK_LUAJIT);
  std::vector<Trial> trials;
  for (const StartupPair &pair : {lua51, luajit}) {
    requireSameOutput(pair.host, pair.peer);
    trials.push_back(timed(pair.host));
    trials.push_back(timed(pair.peer));
  }
  const Medians medians = measure(trials, STARTUP_ROUNDS);
  const Row onLua51 = startupRow(medians, lua51);
  const Row onLuajit = startupRow(medians, luajit);
  Figure figure;
  figure.rows = {onLua51, onLuajit};
  figure.verdict = format("sizeprobe takes %.2f of the time of lua5.1 -e on "
                          "lua5.1, and %.2f of that of luajit -e on luajit",
                          onLua51.ratio, onLuajit.ratio) +
                   sharedLibraryCause(onLuajit);
  return figure;
}

namespace {

constexpr Step STEPS[] = {
    {"linerun throughput", throughput},
    {"long lines", longLines},
    {"steady memory", steadyMemory},
    {"mylib.sin in the stock interpreters", sine},
    {"start-up", startup},
    {"compute-heavy lines", computeHeavy},
};

} // namespace

std::span<const Step> steps() {
  return STEPS;
}
