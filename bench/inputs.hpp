// The inputs of the benchmarks, generated at run time.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The first `count` lines of the throughput input, newline included: short
// statements, assignments and calls, of which every 50th fails, at run time
// and at compile time in turn. Every line is a statement complete in
// itself, so an interactive interpreter never waits for a continuation line.
std::vector<std::string> statementLines(int count);

// A line of `length` bytes, newline included, that assigns a string to s.
std::string assignmentLine(std::size_t length);

// Writes the lines to the file, each `times` times in turn, creating or
// replacing it. Throws std::runtime_error when it cannot.
void writeLines(const std::string &path, const std::vector<std::string> &lines,
                int times = 1);
