// What each figure measures, against which peers, and what its ratios mean:
// the figures of the module and of start-up here, linerun's in
// throughput.cpp and linerun_figures.cpp.
#include "figures.hpp"

#include <string>
#include <vector>

#include "hosts.hpp"
#include "measure.hpp"

namespace {

constexpr int SIN_CALLS = 5'000'000;

// The same loop in the stock lua5.1 around either sine, after loading the
// module in both, so that only the function called differs.
Program sineLoop(const char *function) {
  const std::string loop =
      format("require 'mylib' local sin = %s local sum = 0 "
             "for i = 1, %d do sum = sum + sin(i) end "
             "io.write(string.format('%%.17g', sum))",
             function, SIN_CALLS);
  return {function,
          {built::STOCK_LUA51, "-e", loop},
          {.env = stockLuaEnv(moduleCpath())}};
}

} // namespace

Figure sine() {
  const Program mylib = sineLoop("mylib.sin");
  const Program math = sineLoop("math.sin");
  requireSameOutput(mylib, math);
  const Medians medians = measure({timed(mylib), timed(math)}, ROUNDS);
  const double mylibRate = SIN_CALLS / medians.at(mylib.name).seconds;
  const double mathRate = SIN_CALLS / medians.at(math.name).seconds;
  Figure figure;
  figure.rows = {{mylib.name, rate(mylibRate, "calls"), math.name,
                  rate(mathRate, "calls"), mylibRate / mathRate,
                  AT_LEAST_0_95}};
  figure.verdict = format("mylib.sin makes %.2f of the calls of math.sin",
                          mylibRate / mathRate);
  return figure;
}

Figure startup() {
  const built::Host &sizeprobe = registeredHost("sizeprobe");
  const std::string script = scriptPath(sizeprobe);
  // Timed by the launcher: forking this process, larger than either
  // program, takes longer the larger it is, up to more than a start-up.
  const RunOptions withScript{
      .files = {{script, "width = 640\nheight = 480\n"}}, .ownPeak = true};
  const Program host{"sizeprobe", {sizeprobe.path}, withScript};
  const Program peer{"lua5.1 -e",
                     {built::STOCK_LUA51, "-e",
                      "dofile('" + script +
                          "') io.write(string.format('width is %d\\n\\n"
                          "height is %d', width, height))"},
                     withScript};
  requireSameOutput(host, peer);
  const Medians medians = measure({timed(host), timed(peer)}, STARTUP_ROUNDS);
  const double hostSeconds = medians.at(host.name).seconds;
  const double peerSeconds = medians.at(peer.name).seconds;
  Figure figure;
  figure.rows = {{host.name, format("%.2f ms", 1000 * hostSeconds),
                  peer.name + ", same script",
                  format("%.2f ms", 1000 * peerSeconds),
                  hostSeconds / peerSeconds, AT_MOST_1}};
  figure.verdict = format("sizeprobe takes %.2f of the time of lua5.1 -e",
                          hostSeconds / peerSeconds);
  return figure;
}

namespace {

constexpr Step STEPS[] = {
    {"linerun throughput", throughput},
    {"long lines", longLines},
    {"steady memory", steadyMemory},
    {"mylib.sin in lua5.1", sine},
    {"start-up", startup},
};

} // namespace

std::span<const Step> steps() {
  return STEPS;
}
