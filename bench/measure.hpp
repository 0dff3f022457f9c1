// How the bench measures: trials run in interleaved rounds after a warm-up
// and summed up by medians, and the programs that make most of the trials.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "built.hpp"
#include "process.hpp"

// The machines are noisy: a median of nine rides out a slow spell of two or
// three runs.
inline constexpr int ROUNDS = 9;
// A start-up is over in a millisecond or two.
inline constexpr int STARTUP_ROUNDS = 101;

// One run, or the medians of many: wall-clock time and peak resident
// memory (0 where it is not measured).
struct Sample {
  double seconds = 0;
  double peakKiB = 0;
};

// Something measured, run once per call.
struct Trial {
  std::string name; // how figures look up its sample, and messages name it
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

Program withOwnPeak(Program program);

// linerun, built on the runtime, with the file as its standard input.
Program linerunOn(std::string name, const std::string &file,
                  std::string_view runtime = built::RUNTIME);

// The program as a trial, its output and errors to /dev/null. A run throws
// std::runtime_error unless the program ends with status 0.
Trial timed(Program program);

// A program that times its own work and writes the seconds, alone, on
// standard output, as a trial of that time: for work done in process by a
// program that links the runtime that this one does not.
Trial selfTimed(Program program);

// Throws std::runtime_error unless both programs write the same on standard
// output: a figure compares only programs doing the same work.
void requireSameOutput(const Program &one, const Program &other);

using Medians = std::map<std::string, Sample>; // by trial name

// Runs every trial once to warm up, then `rounds` rounds in which each trial
// runs once in turn, so that a slow spell of the machine falls on all of
// them alike.
Medians measure(const std::vector<Trial> &trials, int rounds);
