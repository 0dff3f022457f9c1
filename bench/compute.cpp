// linerun on compute-heavy lines, on LuaJIT against the stock luajit and
// against linerun on Lua 5.1.
#include "figures.hpp"

#include <string>
#include <utility>

#include "built.hpp"
#include "inputs.hpp"
#include "measure.hpp"

namespace {

// Enough passes over the lines for each run to last a few tenths of a
// second on LuaJIT.
constexpr int COMPUTE_PASSES = 20;

// What linerun does, written in Lua for the stock luajit: each line its own
// chunk, run protected, its error on standard error. One line, so that
// linerun can run it too.
constexpr char LINE_LOOP[] =
    "for line in io.lines() do local chunk, err = loadstring(line) "
    "if chunk then local ok ok, err = pcall(chunk) if ok then err = nil end "
    "end if err then io.stderr:write(tostring(err), '\\n') end end";

// The stock luajit has LuaJIT linked into its executable, where linerun
// calls the shared libluajit-5.1.so.2, in which the library's own functions
// call its C API through the PLT. Running the stock's own loop shows it.
std::string linkingCause(const Row &againstStock, const Row &sameLoop) {
  if (againstStock.met() || AT_LEAST_0_95.holds(sameLoop.ratio))
    return "";
  return format("; cause in how LuaJIT is linked: running the stock's own "
                "Lua loop, linerun on luajit still runs %.2f of its lines, "
                "since the stock luajit has LuaJIT linked into its "
                "executable, while linerun calls the shared "
                "libluajit-5.1.so.2, whose functions call the library's own "
                "C API through the PLT",
                sameLoop.ratio);
}

} // namespace

Figure computeHeavy() {
  const int lineCount =
      COMPUTE_PASSES * static_cast<int>(computeLines().size());
  const std::string file = computeFile("compute.lua", COMPUTE_PASSES);
  const Program luajit = linerunOn("linerun on luajit", file, "luajit");
  const Program lua51 = linerunOn("linerun on lua5.1", file, "lua5.1");
  const Program stock{"luajit -e, a loop over io.lines()",
                      {built::STOCK_LUAJIT, "-e", LINE_LOOP},
                      {.in = Stream::file(file)}};
  // The loop as linerun's first line reads all the others.
  const Program looping = linerunOn(
      "linerun on luajit, running that loop",
      computeFile("compute-after-loop.lua", COMPUTE_PASSES, LINE_LOOP),
      "luajit");
  for (const Program *program : {&luajit, &lua51, &looping})
    requireSameOutput(*program, stock);
  const Medians medians = measure(
      {timed(luajit), timed(lua51), timed(stock), timed(looping)}, ROUNDS);

  const auto rowOf = [&medians, lineCount](std::string subject,
                                           const Program &measured,
                                           const Program &peer, Goal goal) {
    const double measuredRate = lineCount / medians.at(measured.name).seconds;
    const double peerRate = lineCount / medians.at(peer.name).seconds;
    return Row{std::move(subject),      rate(measuredRate, "lines"), peer.name,
               rate(peerRate, "lines"), measuredRate / peerRate,     goal};
  };
  const std::string subject =
      luajit.name + ", " + grouped(lineCount) + " lines";
  const Row againstStock = rowOf(subject, luajit, stock, AT_LEAST_0_95);
  const Row sameLoop = rowOf("  " + looping.name, looping, stock, NONE);
  const Row againstLua51 = rowOf(subject, luajit, lua51, AT_LEAST_1_5);
  Figure figure;
  figure.rows = {againstStock, sameLoop, againstLua51};
  figure.verdict = format("linerun on luajit runs %.2f of the lines of the "
                          "stock luajit, and %.2f times those of linerun on "
                          "lua5.1",
                          againstStock.ratio, againstLua51.ratio) +
                   linkingCause(againstStock, sameLoop);
  return figure;
}
