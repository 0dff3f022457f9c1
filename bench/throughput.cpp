// linerun's throughput on short lines: against the in-process limit and
// the stock interpreters, and on LuaJIT against LuaJIT's limit and against
// linerun on Lua 5.1.
#include "figures.hpp"

#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "built.hpp"
#include "in_process.hpp"
#include "inputs.hpp"
#include "measure.hpp"

namespace {

constexpr int THROUGHPUT_LINES = 300'000;
// lua5.1 -i reads through readline, a character and a select at a time, and
// its history grows with every line; it gets a shorter input.
constexpr int SLOW_PEER_LINES = 10'000;

// A peer of linerun fed the throughput input on its standard input, or the
// first `lines` lines of it.
struct LinePeer {
  const char *name;
  std::vector<std::string> argv;
  int lines;
};

std::string labelOf(const LinePeer &peer) {
  return peer.lines == THROUGHPUT_LINES
             ? peer.name
             : std::string(peer.name) + ", " + grouped(peer.lines) + " lines";
}

std::string linerunName(std::string_view runtime) {
  return "linerun on " + std::string(runtime);
}

std::string limitName(std::string_view runtime) {
  return "in-process limit on " + std::string(runtime);
}

// The in-process limit on the runtime, from the program that runs the loop
// of in_process.cpp linked against it.
Trial limitOn(std::string_view runtime, const std::string &file) {
  return selfTimed(
      {limitName(runtime), {IN_PROCESS_HELPER + std::string(runtime), file}});
}

double linesPerSecond(const Medians &medians, const std::string &trial,
                      int lines) {
  return lines / medians.at(trial).seconds;
}

// linerun's lines per second on one runtime, and those of an in-process
// limit on it.
struct RuntimeRates {
  double linerun;
  double limit;

  static constexpr double NS_PER_SECOND = 1e9;
  double limitNs() const { return NS_PER_SECOND / limit; }
  // What linerun adds to each line over the limit.
  double addedNs() const { return NS_PER_SECOND / linerun - limitNs(); }
};

// The limit runs the same library on the same lines; what linerun adds is
// the work of a process that reads its lines and writes its errors.
std::string ownWorkCause(const Row &againstLimit, const RuntimeRates &rates,
                         const char *limit) {
  if (againstLimit.met())
    return "";
  return format("; linerun adds %.0f ns to each line over the %.0f ns of %s: "
                "its own work, reading each line through stdio and writing "
                "the error of each line that fails to unbuffered standard "
                "error, with a system call of its own",
                rates.addedNs(), rates.limitNs(), limit);
}

// linerun on the runtime and the runtime's limit from its helper.
RuntimeRates ratesOn(const Medians &medians, std::string_view runtime) {
  return {linesPerSecond(medians, linerunName(runtime), THROUGHPUT_LINES),
          linesPerSecond(medians, limitName(runtime), THROUGHPUT_LINES)};
}

// linerun on the bench's own runtime against the library in this process,
// then against the stock interpreters.
Figure againstPeers(const Medians &medians,
                    const std::vector<LinePeer> &peers) {
  const RuntimeRates own{
      linesPerSecond(medians, linerunName(built::RUNTIME), THROUGHPUT_LINES),
      linesPerSecond(medians, "in-process limit", THROUGHPUT_LINES)};
  const std::string subject =
      "linerun, " + grouped(THROUGHPUT_LINES) + " lines";
  const std::string measured = rate(own.linerun, "lines");
  const Row againstLimit{subject,
                         measured,
                         "in-process limit",
                         rate(own.limit, "lines"),
                         own.linerun / own.limit,
                         AT_LEAST_0_90};
  Figure figure;
  figure.rows = {againstLimit};
  std::vector<std::string> comparisons = {
      format("%.2f of the in-process limit", againstLimit.ratio)};
  std::string causes = ownWorkCause(againstLimit, own, "the in-process limit");
  for (const LinePeer &peer : peers) {
    const double peerRate = linesPerSecond(medians, peer.name, peer.lines);
    figure.rows.push_back({subject, measured, labelOf(peer),
                           rate(peerRate, "lines"), own.linerun / peerRate,
                           AHEAD});
    comparisons.push_back(times(own.linerun / peerRate) + " times " +
                          peer.name);
    // A peer that even the library, working from memory, cannot keep up
    // with is ahead for the library's sake.
    if (own.linerun <= peerRate && own.limit <= peerRate)
      causes += format("; the Lua library alone, in process, runs %.2f of "
                       "the lines of %s",
                       own.limit / peerRate, peer.name);
  }
  figure.verdict = listed(comparisons) + causes;
  return figure;
}

// linerun on LuaJIT against LuaJIT's in-process limit and against linerun
// on Lua 5.1, whatever the bench links; then the two libraries alone.
Figure onLuajit(const Medians &medians) {
  const RuntimeRates luajit = ratesOn(medians, "luajit");
  const RuntimeRates lua51 = ratesOn(medians, "lua5.1");
  const std::string subject =
      linerunName("luajit") + ", " + grouped(THROUGHPUT_LINES) + " lines";
  const Row againstLimit{subject,
                         rate(luajit.linerun, "lines"),
                         limitName("luajit"),
                         rate(luajit.limit, "lines"),
                         luajit.linerun / luajit.limit,
                         AT_LEAST_0_95};
  const Row againstLua51{subject,
                         rate(luajit.linerun, "lines"),
                         linerunName("lua5.1"),
                         rate(lua51.linerun, "lines"),
                         luajit.linerun / lua51.linerun,
                         NONE};
  const Row libraries{
      "  " + limitName("luajit"), rate(luajit.limit, "lines"), "on lua5.1",
      rate(lua51.limit, "lines"), luajit.limit / lua51.limit,  NONE};
  Figure figure;
  figure.rows = {againstLimit, againstLua51, libraries};
  figure.verdict =
      format("linerun on luajit runs %.2f of the lines of its in-process "
             "limit, and %.2f times those of linerun on lua5.1, where the "
             "libraries alone differ by %.2f: each short line is compiled "
             "and run once, so compiling dominates, and LuaJIT's trace "
             "compiler finds no loop to speed up",
             againstLimit.ratio, againstLua51.ratio, libraries.ratio) +
      ownWorkCause(againstLimit, luajit, "LuaJIT's in-process limit");
  return figure;
}

// The bench's own limit and the helper of its runtime time the same loop on
// the same lines. When they part by more than this, a slow spell of the
// machine fell on some trials more than on others, which the medians of
// interleaved rounds could not ride out.
constexpr double SAME_LOOP_SPREAD = 0.10;

std::string disturbance(const Medians &medians) {
  const std::string helper = limitName(built::RUNTIME);
  const double apart =
      medians.at(helper).seconds / medians.at("in-process limit").seconds;
  if (std::abs(apart - 1) <= SAME_LOOP_SPREAD)
    return "";
  return format("a disturbed run, whose ratios say little: %s takes %.2f "
                "times the time of the in-process limit, the same loop on "
                "the same lines; ",
                helper.c_str(), apart);
}

// The rows and verdicts of both, in turn.
Figure joined(Figure first, const Figure &second) {
  first.rows.insert(first.rows.end(), second.rows.begin(), second.rows.end());
  first.verdict += "; " + second.verdict;
  return first;
}

} // namespace

Figure throughput() {
  const std::vector<LinePeer> peers = {
      {"luajit -i", {built::STOCK_LUAJIT, "-i"}, THROUGHPUT_LINES},
      {"lua5.1 -i", {built::STOCK_LUA51, "-i"}, SLOW_PEER_LINES},
  };
  const std::string file = statementsFile(THROUGHPUT_LINES);
  const std::vector<std::string> lines = statementLines(THROUGHPUT_LINES);
  std::vector<Trial> trials = {{"in-process limit", [&lines] {
                                  return Sample{secondsToRunLines(lines)};
                                }}};
  for (const std::string_view runtime : {"lua5.1", "luajit"}) {
    trials.push_back(timed(linerunOn(linerunName(runtime), file, runtime)));
    trials.push_back(limitOn(runtime, file));
  }
  for (const LinePeer &peer : peers)
    trials.push_back(timed({peer.name,
                            peer.argv,
                            {.in = Stream::file(statementsFile(peer.lines))}}));
  const Medians medians = measure(trials, ROUNDS);

  Figure figure = joined(againstPeers(medians, peers), onLuajit(medians));
  figure.verdict = disturbance(medians) + figure.verdict;
  figure.note = "lua5.1 -i gets a shorter input: it reads through readline, "
                "a character at a time, and slows down as its history grows.";
  return figure;
}
