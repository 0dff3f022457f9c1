// linerun's throughput on short lines: against the in-process limit and
// the stock interpreters, and on LuaJIT against LuaJIT's limit and against
// linerun on Lua 5.1.
#include "figures.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "built.hpp"
#include "inputs.hpp"
#include "measure.hpp"

namespace {

// lua5.1 -i reads through readline, a character and a select at a time, and
// its history grows with every line; it gets a shorter input.
constexpr Input<int> SLOW_PEER_LINES{10'000, 100};

std::string linerunName(std::string_view runtime) {
  return "linerun on " + std::string(runtime);
}

std::string limitName(std::string_view runtime) {
  return "in-process limit on " + std::string(runtime);
}

// The in-process limit on the runtime: the program that runs the loop of
// in_process.cpp linked against it, timed as a whole process on the file
// that linerun reads, as linerun is.
Trial limitOn(std::string_view runtime, const std::string &file) {
  return timed({limitName(runtime),
                {IN_PROCESS_HELPER + std::string(runtime)},
                {.in = Stream::file(file)}});
}

// What linerun adds to each of the lines over the limit, the work of a
// process that reads its lines and writes its errors: said when it misses
// its goal.
std::string addedWork(const Row &againstLimit, const Comparison &compared,
                      int lines) {
  if (againstLimit.verdict() != Verdict::MISSED)
    return "";
  const double limitNs = 1e9 * compared.peer.seconds / lines;
  const double linerunNs = 1e9 * compared.subject.seconds / lines;
  return format("; linerun adds %.0f ns to each line over the %.0f ns of "
                "the limit (bench/README.md, figure 1)",
                linerunNs - limitNs, limitNs);
}

} // namespace

Figure throughput(const Plan &plan) {
  const int lines = plan.input(THROUGHPUT_LINES);
  const int slowPeerLines = plan.input(SLOW_PEER_LINES);
  const std::string file = statementsFile(lines);
  const Trial linerun = timed(linerunOn(linerunName(built::RUNTIME), file));
  const Trial luajitLinerun =
      timed(linerunOn(linerunName("luajit"), file, "luajit"));
  const Trial lua51Linerun =
      timed(linerunOn(linerunName("lua5.1"), file, "lua5.1"));
  const Trial luajitLimit = limitOn("luajit", file);
  const Trial lua51Limit = limitOn("lua5.1", file);
  const Trial &ownLimit =
      built::RUNTIME == std::string_view("luajit") ? luajitLimit : lua51Limit;
  const Trial luajitRepl = timed(
      {"luajit -i", {built::STOCK_LUAJIT, "-i"}, {.in = Stream::file(file)}});
  const Trial lua51Repl =
      timed({"lua5.1 -i",
             {built::STOCK_LUA51, "-i"},
             {.in = Stream::file(statementsFile(slowPeerLines))}});
  const std::vector<Pair> pairs = {
      {linerun, ownLimit},           {linerun, luajitRepl},
      {linerun, lua51Repl},          {luajitLinerun, luajitLimit},
      {luajitLinerun, lua51Linerun}, {luajitLimit, lua51Limit}};
  const Measured measured = measure(pairs, plan.schedule(DEFAULT_SCHEDULE));

  const std::string subject = "linerun, " + grouped(lines) + " lines";
  const std::string onLuajit =
      linerunName("luajit") + ", " + grouped(lines) + " lines";
  const auto row = [&measured, lines](const Pair &pair, std::string label,
                                      std::string peerLabel, int peerLines,
                                      Goal goal) {
    return rateRow(measured, pair, std::move(label), std::move(peerLabel),
                   {lines, peerLines, "lines"}, goal);
  };
  const Row againstLimit =
      row(pairs[0], subject, "in-process limit", lines, AT_LEAST_0_90);
  const Row againstLuajit = row(pairs[1], subject, "luajit -i", lines, AHEAD);
  const Row againstLua51 =
      row(pairs[2], subject, "lua5.1 -i, " + grouped(slowPeerLines) + " lines",
          slowPeerLines, AHEAD);
  const Row luajitAgainstLimit =
      row(pairs[3], onLuajit, limitName("luajit"), lines, AT_LEAST_0_95);
  const Row luajitAgainstLua51 =
      row(pairs[4], onLuajit, linerunName("lua5.1"), lines, NONE);
  const Row libraries =
      row(pairs[5], "  " + limitName("luajit"), "on lua5.1", lines, NONE);
  Figure figure;
  figure.rows = {againstLimit,       againstLuajit,      againstLua51,
                 luajitAgainstLimit, luajitAgainstLua51, libraries};
  figure.verdict =
      format("%.2f of the in-process limit, %s times luajit -i and %s times "
             "lua5.1 -i",
             againstLimit.ratio.median,
             times(againstLuajit.ratio.median).c_str(),
             times(againstLua51.ratio.median).c_str()) +
      addedWork(againstLimit, compare(measured, pairs[0], speedRatio), lines) +
      format("; linerun on luajit runs %.2f of the lines of its in-process "
             "limit, and %.2f times those of linerun on lua5.1, where the "
             "libraries alone differ by %.2f",
             luajitAgainstLimit.ratio.median, luajitAgainstLua51.ratio.median,
             libraries.ratio.median) +
      addedWork(luajitAgainstLimit, compare(measured, pairs[3], speedRatio),
                lines);
  figure.note = "lua5.1 -i gets a shorter input: it reads through readline, "
                "a character at a time, and slows down as its history grows.";
  return figure;
}
