#include "measure.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "hosts.hpp"

namespace {

// Far beyond the slowest run of a figure, which takes a few seconds.
constexpr std::chrono::minutes TIMEOUT{2};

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

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 != 0 ? values[middle]
                                : (values[middle - 1] + values[middle]) / 2;
}

Sample medianOf(const std::vector<Sample> &runs) {
  std::vector<double> seconds;
  std::vector<double> peaks;
  for (const Sample &run : runs) {
    seconds.push_back(run.seconds);
    peaks.push_back(run.peakKiB);
  }
  return {median(seconds), median(peaks)};
}

} // namespace

Program withOwnPeak(Program program) {
  program.options.ownPeak = true;
  return program;
}

Program linerunOn(std::string name, const std::string &file,
                  std::string_view runtime) {
  return {std::move(name),
          {hostOn("linerun", runtime)},
          {.in = Stream::file(file)}};
}

Trial timed(Program program) {
  program.options.out = Stream::file("/dev/null");
  program.options.err = Stream::file("/dev/null");
  std::string name = program.name;
  return {
      std::move(name), [program = std::move(program)] {
        const Outcome outcome = runChecked(program);
        return Sample{outcome.seconds, static_cast<double>(outcome.peakKiB)};
      }};
}

Trial selfTimed(Program program) {
  program.options.err = Stream::file("/dev/null");
  std::string name = program.name;
  return {std::move(name), [program = std::move(program)] {
            const std::string out = runChecked(program).result.out;
            char *end = nullptr;
            const double seconds = std::strtod(out.c_str(), &end);
            if (end == out.c_str() || std::string_view(end) != "\n")
              throw std::runtime_error(program.name +
                                       " did not report its time");
            return Sample{seconds};
          }};
}

void requireSameOutput(const Program &one, const Program &other) {
  const auto output = [](Program program) {
    program.options.out = Stream{}; // kept
    program.options.err = Stream::file("/dev/null");
    return runChecked(program).result.out;
  };
  if (output(one) != output(other))
    throw std::runtime_error(one.name + " and " + other.name +
                             " wrote different output");
}

Medians measure(const std::vector<Trial> &trials, int rounds) {
  if (rounds < 1)
    throw std::invalid_argument("no rounds to measure");
  std::map<std::string, std::vector<Sample>> samples;
  for (const Trial &trial : trials)
    if (!samples.emplace(trial.name, std::vector<Sample>{}).second)
      throw std::invalid_argument("two trials named " + trial.name);
  for (const Trial &trial : trials)
    trial.run(); // the warm-up
  for (int round = 0; round < rounds; ++round)
    for (const Trial &trial : trials)
      samples[trial.name].push_back(trial.run());

  Medians medians;
  for (const auto &[name, runs] : samples)
    medians[name] = medianOf(runs);
  return medians;
}
