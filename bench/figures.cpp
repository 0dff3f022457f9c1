// What each figure measures, against which peers, and what its ratios mean:
// the figures of the module and of start-up here, linerun's in
// throughput.cpp, linerun_figures.cpp and compute.cpp.
#include "figures.hpp"

#include <string>
#include <vector>

#include "hosts.hpp"
#include "measure.hpp"

namespace {

constexpr Input<int> SIN_CALLS{5'000'000, 10'000};

// The same loop in a stock interpreter around either sine, after loading
// the module in both, so that only the function called differs.
// `interpreter` is the command line before -e: the interpreter and its
// options, such as luajit's -joff. Started from the launcher: in luajit a
// run is over in a tenth of a second, and forking this process would weigh
// on it.
Program sineLoop(std::string name, std::vector<std::string> interpreter,
                 const char *function, int calls) {
  interpreter.push_back("-e");
  interpreter.push_back(format("require 'mylib' local sin = %s local sum = 0 "
                               "for i = 1, %d do sum = sum + sin(i) end "
                               "io.write(string.format('%%.17g', sum))",
                               function, calls));
  return withOwnPeak({std::move(name),
                      std::move(interpreter),
                      {.env = stockLuaEnv(moduleCpath())}});
}

// mylib.sin against math.sin in one interpreter, each called `calls` times.
struct SinePair {
  Program mylib;
  Program math;
  int calls;
};

// `where` ends the names of both, as "in luajit".
SinePair sinePair(const std::string &where,
                  const std::vector<std::string> &interpreter, int calls) {
  return {sineLoop("mylib.sin " + where, interpreter, "mylib.sin", calls),
          sineLoop("math.sin " + where, interpreter, "math.sin", calls), calls};
}

Row sineRow(const Measured &measured, const SinePair &pair, Goal goal,
            std::string subject = "") {
  return rateRow(measured, {timed(pair.mylib), timed(pair.math)},
                 subject.empty() ? pair.mylib.name : std::move(subject),
                 pair.math.name, {pair.calls, pair.calls, "calls"}, goal);
}

} // namespace

Figure sine(const Plan &plan) {
  const int calls = plan.input(SIN_CALLS);
  const SinePair lua51 = sinePair("in lua5.1", {built::STOCK_LUA51}, calls);
  const SinePair luajit = sinePair("in luajit", {built::STOCK_LUAJIT}, calls);
  const SinePair interpreted =
      sinePair("in luajit -joff", {built::STOCK_LUAJIT, "-joff"}, calls);
  std::vector<Pair> pairs;
  for (const SinePair &pair : {lua51, luajit, interpreted}) {
    requireSameOutput(pair.mylib, pair.math);
    pairs.push_back({timed(pair.mylib), timed(pair.math)});
  }
  const Measured measured = measure(pairs, plan.schedule(DEFAULT_SCHEDULE));
  const Row stock = sineRow(measured, lua51, AT_LEAST_0_95);
  const Row compiled = sineRow(measured, luajit, NONE);
  const Row withoutCompiler =
      sineRow(measured, interpreted, NONE, "  the same, compiler off");
  Figure figure;
  figure.rows = {stock, compiled, withoutCompiler};
  figure.verdict = format(
      "mylib.sin makes %.2f of the calls of math.sin in lua5.1, and "
      "%.2f in luajit, %.2f with the compiler off (bench/README.md, "
      "figure 4)",
      stock.ratio.median, compiled.ratio.median, withoutCompiler.ratio.median);
  return figure;
}

namespace {

// sizeprobe built on the runtime, linked as `linking` says or as the build
// links it, against the runtime's stock interpreter running the same
// script and printing the same two lines. Both are timed by the launcher:
// forking this process, larger than either program, takes longer the
// larger it is, up to more than a start-up.
Pair startupOn(std::string_view runtime, const char *interpreter,
               std::string_view linking = "") {
  const std::string script = scriptPath(registeredHost("sizeprobe"));
  const RunOptions withScript{
      .files = {{script, "width = 640\nheight = 480\n"}}, .ownPeak = true};
  const std::string name = "sizeprobe on " + std::string(runtime) +
                           (linking.empty() ? "" : ", " + std::string(linking));
  const Program host{name, {hostOn("sizeprobe", runtime, linking)}, withScript};
  const Program peer{std::string(runtime) + " -e, same script",
                     {interpreter, "-e",
                      "dofile('" + script +
                          "') io.write(string.format('width is %d\\n\\n"
                          "height is %d', width, height))"},
                     withScript};
  requireSameOutput(host, peer);
  return {timed(host, STARTUPS_PER_SAMPLE), timed(peer, STARTUPS_PER_SAMPLE)};
}

Row startupRow(const Measured &measured, const Pair &pair, Goal goal) {
  const Comparison compared = compare(measured, pair, timeRatio);
  const auto ms = [](const Sample &sample) {
    return format("%.2f ms", 1000 * sample.seconds / STARTUPS_PER_SAMPLE);
  };
  return {pair.subject.name, ms(compared.subject), pair.peer.name,
          ms(compared.peer), compared.ratio,       goal};
}

} // namespace

Figure startup(const Plan &plan) {
  const std::vector<Pair> pairs = {
      startupOn("lua5.1", built::STOCK_LUA51),
      startupOn("luajit", built::STOCK_LUAJIT, "shared"),
      startupOn("luajit", built::STOCK_LUAJIT, "static")};
  const Measured measured = measure(pairs, plan.schedule(STARTUP_SCHEDULE));
  const Row onLua51 = startupRow(measured, pairs[0], AT_MOST_1);
  const Row shared = startupRow(measured, pairs[1], NONE);
  const Row statically = startupRow(measured, pairs[2], AT_MOST_1);
  Figure figure;
  figure.rows = {onLua51, shared, statically};
  figure.verdict = format(
      "sizeprobe takes %.2f of the time of lua5.1 -e on lua5.1, and of "
      "that of luajit -e %.2f on luajit linked static, %.2f linked "
      "shared (bench/README.md, figure 5)",
      onLua51.ratio.median, statically.ratio.median, shared.ratio.median);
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
    {"linerun under the tracer", tracedLinerun},
    {"a call under the tracer", tracedCalls},
    {"linerun under the tracer's checks", checkedLinerun},
};

} // namespace

std::span<const Step> steps() {
  return STEPS;
}
