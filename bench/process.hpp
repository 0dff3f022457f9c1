// Whole-process measurements: wall-clock time and peak resident memory of
// programs run the way a user runs them, repeated and summed up by medians.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "child_environment.hpp"

// One program run. Standard error goes to /dev/null.
struct Command {
  Command(std::string name_, std::vector<std::string> argv_,
          std::string input_ = "/dev/null", EnvVars env_ = {})
      : name{std::move(name_)}, argv{std::move(argv_)},
        input{std::move(input_)}, env{std::move(env_)} {}

  std::string name;              // as messages show it
  std::vector<std::string> argv; // argv[0] is a path
  std::string input;             // path of standard input
  // Variables set for the program in our environment, from which LUA_INIT,
  // LUA_PATH and LUA_CPATH are removed.
  EnvVars env;
};

struct Outcome {
  double seconds = 0;
  long peakKiB = 0; // 0 for work done inside this process
};

// Something timed: runs it once.
using Trial = std::function<Outcome()>;

// The command as a trial, with standard output to /dev/null. Its run
// throws std::runtime_error unless it ends with status 0.
Trial trialOf(const Command &command);

// Medians of the runs.
struct Sample {
  double seconds = 0;
  double peakKiB = 0;
};

// Runs every trial once to warm up, then `runs` rounds in which each trial
// runs once in turn, so that a slow spell of a noisy machine falls on all of
// them alike. Returns one sample per trial, in order.
std::vector<Sample> measure(const std::vector<Trial> &trials, int runs);

// The same for commands only.
std::vector<Sample> measure(const std::vector<Command> &commands, int runs);

// What the command writes on standard output, from one run.
std::string outputOf(const Command &command);

double median(std::vector<double> values);
