// linerun on compute-heavy lines, on LuaJIT linked either way against the
// stock luajit, and against linerun on Lua 5.1.
#include "figures.hpp"

#include <string>
#include <utility>
#include <vector>

#include "built.hpp"
#include "inputs.hpp"
#include "measure.hpp"

namespace {

// Enough passes over the lines for each run to last a few tenths of a
// second on LuaJIT.
constexpr Input<int> COMPUTE_PASSES{20, 1};

// What linerun does, written in Lua for the stock luajit: each line its own
// chunk, run protected, its error on standard error. One line, so that
// linerun can run it too.
constexpr char LINE_LOOP[] =
    "for line in io.lines() do local chunk, err = loadstring(line) "
    "if chunk then local ok ok, err = pcall(chunk) if ok then err = nil end "
    "end if err then io.stderr:write(tostring(err), '\\n') end end";

} // namespace

Figure computeHeavy(const Plan &plan) {
  const int passes = plan.input(COMPUTE_PASSES);
  const int lines = passes * static_cast<int>(computeLines().size());
  const std::string file = computeFile("compute.lua", passes);
  const Program stock{"luajit -e, a loop over io.lines()",
                      {built::STOCK_LUAJIT, "-e", LINE_LOOP},
                      {.in = Stream::file(file)}};
  const Program shared =
      linerunOn("linerun on luajit, shared", file, "luajit", "shared");
  const Program statically =
      linerunOn("linerun on luajit, static", file, "luajit", "static");
  const Program luajit = linerunOn("linerun on luajit", file, "luajit");
  const Program lua51 = linerunOn("linerun on lua5.1", file, "lua5.1");
  // The loop as linerun's first line reads all the others.
  const Program looping = linerunOn(
      "linerun on luajit, running that loop",
      computeFile("compute-after-loop.lua", passes, LINE_LOOP), "luajit");
  for (const Program *program :
       {&shared, &statically, &luajit, &lua51, &looping})
    requireSameOutput(*program, stock);
  const std::vector<Pair> pairs = {{timed(shared), timed(stock)},
                                   {timed(statically), timed(stock)},
                                   {timed(looping), timed(stock)},
                                   {timed(luajit), timed(lua51)}};
  const Measured measured = measure(pairs, plan.schedule(DEFAULT_SCHEDULE));

  const auto row = [&measured, lines](const Pair &pair, std::string subject,
                                      Goal goal) {
    return rateRow(measured, pair, std::move(subject), pair.peer.name,
                   {lines, lines, "lines"}, goal);
  };
  const std::string count = ", " + grouped(lines) + " lines";
  const Row sharedRow = row(pairs[0], shared.name + count, NONE);
  const Row staticRow = row(pairs[1], statically.name + count, AT_LEAST_0_95);
  const Row sameLoop = row(pairs[2], "  " + looping.name, NONE);
  const Row againstLua51 = row(pairs[3], luajit.name + count, AT_LEAST_1_5);
  Figure figure;
  figure.rows = {sharedRow, staticRow, sameLoop, againstLua51};
  figure.verdict =
      format("linerun on luajit runs %.2f of the lines of the stock luajit "
             "linked static and %.2f linked shared (bench/README.md, figure "
             "6), and %.2f times those of linerun on lua5.1",
             staticRow.ratio.median, sharedRow.ratio.median,
             againstLua51.ratio.median);
  return figure;
}
