// The inputs of the benchmarks, made at run time. Their files are written
// into the work directory of the bench build at every run, and stay there
// for profiling.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "plan.hpp"

// The lines of the throughput input that linerun runs in the throughput
// figure and under the tracer.
inline constexpr Input<int> THROUGHPUT_LINES{300'000, 1'000};

// Writes the first `count` lines of the throughput input to
// statements-<count>.lua and returns its path: short statements,
// assignments and calls, of which every 50th fails, at run time and at
// compile time in turn. Every line is a statement complete in itself, so an
// interactive interpreter never waits for a continuation line.
std::string statementsFile(int count);

// Lines of compute-heavy work, a complete statement each and each its own
// chunk: loops over arithmetic, tables and strings, each printing what it
// came to. Their output is the same on Lua 5.1 and on LuaJIT.
std::vector<std::string> computeLines();

// Writes `head`, if any, then computeLines() `passes` times over, to the
// file `name`; returns its path.
std::string computeFile(const std::string &name, int passes,
                        const std::string &head = "");

// A line of `length` bytes, newline included, that assigns a string to s.
std::string assignmentLine(std::size_t length);

// Writes `count` such lines to the file `name`; returns its path.
std::string assignmentsFile(const std::string &name, std::size_t length,
                            int count);
