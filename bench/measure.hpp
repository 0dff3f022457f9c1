// How the bench measures: the two sides of each row run back to back in
// every round after a warm-up, a row's ratio is the median of the rounds'
// ratios, and the programs that make most of the trials.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "built.hpp"
#include "plan.hpp"
#include "process.hpp"
#include "table.hpp"

// The machines are noisy: each round runs each side of a row three times and
// keeps its fastest, and the median of seven rounds rides out a bad round.
inline constexpr int ROUNDS = 7;
inline constexpr int RUNS_PER_ROUND = 3;
inline constexpr Schedule DEFAULT_SCHEDULE{ROUNDS, RUNS_PER_ROUND, true};
// A start-up is over in a millisecond or two: each sample of one is ten in
// a row, and there are more rounds.
inline constexpr int STARTUP_ROUNDS = 21;
inline constexpr Schedule STARTUP_SCHEDULE{STARTUP_ROUNDS, RUNS_PER_ROUND,
                                           true};
inline constexpr int STARTUPS_PER_SAMPLE = 10;
// A run that lasts seconds is not one that a spell of the machine's other
// work falls on, but one that such work spreads over: one run of each side
// a round.
inline constexpr Schedule LONG_RUN_SCHEDULE{ROUNDS, 1, true};

// One run: wall-clock time and peak resident memory (0 where it is not
// measured).
struct Sample {
  double seconds = 0;
  double peakKiB = 0;
};

// Something measured, run once per call.
struct Trial {
  std::string name; // how a pair and the messages name it
  std::function<Sample()> run;
};

// A program run the way a user runs it, without the Lua variables of our
// environment. options.ownPeak makes its peak memory its own and leaves the
// fork of this process out of its time.
struct Program {
  std::string name;
  std::vector<std::string> argv; // argv[0] is a path
  RunOptions options;
};

// `fixedLayout`, for memory rows, turns address-space randomisation off too:
// the same run then reaches the same peak every time. Its name says so.
Program withOwnPeak(Program program, bool fixedLayout = false);

// linerun, built on the runtime and linked as `linking` says or as the
// build links the runtime, with the file as its standard input.
Program linerunOn(std::string name, const std::string &file,
                  std::string_view runtime = built::RUNTIME,
                  std::string_view linking = "");

// The program as a trial, its output and errors to /dev/null, run `times`
// times in a row for each sample: their time in all, their highest peak.
// A run throws std::runtime_error unless the program ends with status 0.
Trial timed(Program program, int times = 1);

// Throws std::runtime_error unless both programs write the same on standard
// output: a figure compares only programs doing the same work.
void requireSameOutput(const Program &one, const Program &other);

// The same for standard output and standard error alike: for a program
// whose errors are part of the work, as linerun's are.
void requireSameStreams(const Program &one, const Program &other);

// The two sides of a row, run back to back in every round, so that a slow
// spell of the machine falls on both alike: each three times, in turn, and
// a side's sample of the round is the fastest of its three runs.
struct Pair {
  Trial subject;
  Trial peer;
};

// Each side's sample in every round.
struct PairRounds {
  std::vector<Sample> subject;
  std::vector<Sample> peer;
};

// By the names of subject and peer.
using Measured = std::map<std::pair<std::string, std::string>, PairRounds>;

// Runs every trial once to warm up, as the schedule says, then its rounds,
// in which each pair runs in turn. A pair that two rows share is measured
// once.
Measured measure(const std::vector<Pair> &pairs, const Schedule &schedule);

// What a row shows of a pair: the median sample of each side, and the ratio
// of each round's two samples, as `ratio` works it out, summed up.
struct Comparison {
  Sample subject;
  Sample peer;
  Spread ratio;
};

using RatioOf =
    std::function<double(const Sample &subject, const Sample &peer)>;

Comparison compare(const Measured &measured, const Pair &pair,
                   const RatioOf &ratio);

// The ratio of a faster subject as a number above 1, for the same work.
double speedRatio(const Sample &subject, const Sample &peer);

// The subject's time over the peer's.
double timeRatio(const Sample &subject, const Sample &peer);

// How many things of a kind, such as "lines", each side of a row does.
struct Counts {
  int subject;
  int peer;
  const char *what;
};

// A row of rates: each side's things per second, and the ratio of each
// round's two rates.
Row rateRow(const Measured &measured, const Pair &pair, std::string subject,
            std::string peer, const Counts &counts, Goal goal);
