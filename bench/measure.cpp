/*
 * Turns program runs into the numbers of a row. timed() wraps a program as a trial, measure() runs
 * pairs of trials and files each round's samples under the two names, and compare() and rateRow()
 * look them up by those names to get medians and ratios. The names are thus the identity of a
 * measurement: a pair must be measured before it is compared, and different work needs different
 * names. A run that times out or fails throws, which ends the measuring.
 */
#include "measure.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <set>
#include <stdexcept>
#include <utility>

#include "hosts.hpp"

namespace {

// Far beyond the slowest run of a figure, which takes a few seconds.
constexpr std::chrono::minutes TIMEOUT{2};

// Works on a copy of the options, so the caller's program keeps its own timeout. The timeout is
// checked before the status, so that a run cut short is reported as too slow and not as failed.
Outcome runChecked(const Program &program) {
  RunOptions options = program.options;
  options.timeout = TIMEOUT;
  const Outcome outcome = runLuaProgram(program.argv, std::move(options));
  if (outcome.timedOut)
    throw std::runtime_error(program.name + " did not end in time");
  if (outcome.result.status != 0)
    throw std::runtime_error(program.name + " ended with status " +
                             std::to_string(outcome.result.status));
  return outcome;
}

// The value at `fraction` of the way through the sorted values, between
// neighbours where it falls between them.
double quantile(const std::vector<double> &sorted, double fraction) {
  // Needs at least one value, in rising order. With seven values and a fraction of 0.25, `at` is
  // 1.5, so the result lies halfway between the second and the third.
  const double at = fraction * static_cast<double>(sorted.size() - 1);
  const auto below = static_cast<std::size_t>(at);
  // Held to the last index, which has no neighbour above: a single value is then its own median
  // and quartiles.
  const std::size_t above = std::min(below + 1, sorted.size() - 1);
  const double weight = at - static_cast<double>(below);
  return sorted[below] + weight * (sorted[above] - sorted[below]);
}

// The median and the quartiles.
Spread spreadOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {quantile(values, 0.5), quantile(values, 0.25),
          quantile(values, 0.75)};
}

// The two medians are taken separately, so the time and the peak may come from different rounds.
Sample medianOf(const std::vector<Sample> &runs) {
  std::vector<double> seconds;
  std::vector<double> peaks;
  for (const Sample &run : runs) {
    seconds.push_back(run.seconds);
    peaks.push_back(run.peakKiB);
  }
  return {spreadOf(seconds).median, spreadOf(peaks).median};
}

} // namespace

Program withOwnPeak(Program program, bool fixedLayout) {
  program.options.ownPeak = true;
  program.options.fixedLayout = fixedLayout;
  // measure() tells trials apart by name alone, so the suffix keeps these samples from being
  // shared with runs under the plain name.
  program.name += fixedLayout ? ", fixed layout" : "";
  return program;
}

Program linerunOn(std::string name, const std::string &file,
                  std::string_view runtime, std::string_view linking) {
  return {std::move(name),
          {hostOn("linerun", runtime, linking)},
          {.in = Stream::file(file)}};
}

Trial timed(Program program, int times) {
  program.options.out = Stream::file("/dev/null");
  program.options.err = Stream::file("/dev/null");
  // Copied before the program is moved into the closure, which owns it from then on.
  std::string name = program.name;
  return {std::move(name), [program = std::move(program), times] {
            Sample sample;
            for (int i = 0; i < times; ++i) {
              const Outcome outcome = runChecked(program);
              // The sum is not divided by `times`: ten starts of 2 ms give a sample of 20 ms.
              sample.seconds += outcome.seconds;
              sample.peakKiB = std::max(sample.peakKiB,
                                        static_cast<double>(outcome.peakKiB));
            }
            return sample;
          }};
}

void requireSameOutput(const Program &one, const Program &other) {
  // Takes the program by value, so the redirections touch only a copy. Standard error is dropped,
  // and a difference there passes.
  const auto output = [](Program program) {
    program.options.out = Stream{}; // kept
    program.options.err = Stream::file("/dev/null");
    return runChecked(program).result.out;
  };
  if (output(one) != output(other))
    throw std::runtime_error(one.name + " and " + other.name +
                             " wrote different output");
}

void requireSameStreams(const Program &one, const Program &other) {
  const auto streams = [](Program program) {
    program.options.out = Stream{}; // kept
    program.options.err = Stream{};
    const RunResult result = runChecked(program).result;
    return std::make_pair(result.out, result.err);
  };
  if (streams(one) != streams(other))
    throw std::runtime_error(one.name + " and " + other.name +
                             " wrote different output or errors");
}

Measured measure(const std::vector<Pair> &pairs, const Schedule &schedule) {
  if (schedule.rounds < 1 || schedule.runsPerRound < 1)
    throw std::invalid_argument("no rounds to measure");
  // Holds the names already warmed up, so a trial that several pairs share warms up once.
  std::set<std::string> warm;
  for (const Pair &pair : pairs)
    for (const Trial *trial : {&pair.subject, &pair.peer})
      if (schedule.warmUp && warm.insert(trial->name).second)
        trial->run();
  Measured measured;
  for (int round = 0; round < schedule.rounds; ++round) {
    // New in every round: it skips a repeated pair within the round but lets the pair run again in
    // the next.
    std::set<std::pair<std::string, std::string>> done;
    for (const Pair &pair : pairs) {
      const auto names = std::make_pair(pair.subject.name, pair.peer.name);
      if (!done.insert(names).second)
        continue;
      // Subject, peer, peer, subject, subject, peer. What the machine does
      // beside a run only ever slows it: a side's fastest run of the round
      // is the one least disturbed.
      Sample subject{.seconds = std::numeric_limits<double>::infinity()};
      Sample peer = subject;
      for (int run = 0; run < 2 * schedule.runsPerRound; ++run) {
        // For six runs (run + 1) / 2 gives 0, 1, 1, 2, 2, 3, and the even values are the
        // subject's. Both sides get the same number of runs, and neither is always the one to go
        // first.
        const bool subjectsTurn = (run + 1) / 2 % 2 == 0;
        const Sample sample = (subjectsTurn ? pair.subject : pair.peer).run();
        Sample &fastest = subjectsTurn ? subject : peer;
        // The whole sample is replaced, so the peak kept is that of the fastest run, not the
        // round's highest. The infinite start makes each side's first run count.
        if (sample.seconds < fastest.seconds)
          fastest = sample;
      }
      PairRounds &samples = measured[names];
      samples.subject.push_back(subject);
      samples.peer.push_back(peer);
    }
  }
  return measured;
}

Comparison compare(const Measured &measured, const Pair &pair,
                   const RatioOf &ratio) {
  const PairRounds &rounds =
      measured.at(std::make_pair(pair.subject.name, pair.peer.name));
  // Index i is the same round on both sides, as measure() adds to both lists together. The median
  // of these ratios can differ from the quotient of the two medians returned.
  std::vector<double> ratios;
  for (std::size_t i = 0; i < rounds.subject.size(); ++i)
    ratios.push_back(ratio(rounds.subject[i], rounds.peer[i]));
  return {medianOf(rounds.subject), medianOf(rounds.peer), spreadOf(ratios)};
}

double speedRatio(const Sample &subject, const Sample &peer) {
  return peer.seconds / subject.seconds;
}

double timeRatio(const Sample &subject, const Sample &peer) {
  return subject.seconds / peer.seconds;
}

Row rateRow(const Measured &measured, const Pair &pair, std::string subject,
            std::string peer, const Counts &counts, Goal goal) {
  // Scales the time ratio by the work done. If the subject does 1000 lines and the peer 500, each
  // in 2 s, the speed ratio is 1 and the result is 2, which matches 500 against 250 lines a
  // second. The cast avoids integer division, and the peer's count must not be 0.
  const double perRound = static_cast<double>(counts.subject) / counts.peer;
  const Comparison compared =
      compare(measured, pair, [perRound](const Sample &s, const Sample &p) {
        return perRound * speedRatio(s, p);
      });
  return {std::move(subject),
          rate(counts.subject / compared.subject.seconds, counts.what),
          std::move(peer),
          rate(counts.peer / compared.peer.seconds, counts.what),
          compared.ratio,
          goal};
}
