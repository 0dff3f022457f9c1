// The cases of tests/misuse/misuse.cpp, a program that breaks one rule of
// the C API on demand, as its source marks them: the one table that the
// tests of luahosts-trace --check and of the checked runtimes take them from.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run.hpp"

// The case that keeps every rule, which has no mark.
inline constexpr char KEEPS_THE_RULES[] = "keep";

struct MisuseCase {
  std::string name;  // misuse's argument
  std::string check; // the check of luahosts-trace that it breaks
  int line = 0;      // the line of misuse.cpp that breaks it
};

void PrintTo(const MisuseCase &misuse, std::ostream *os);

// misuse.cpp, as the build compiled it.
std::string misuseSource();

// The cases that misuse.cpp marks, in its order: every line that ends with
// "// misuse: NAME", where NAME is the check's name, then "/" and more
// where one check has more than one case. None when the file cannot be read.
std::vector<MisuseCase> misuseCases();

// A test name for the case: "not_a_table_rawgeti" for not-a-table/rawgeti.
std::string testName(const MisuseCase &misuse);

// Whether the run ended as a runtime's own check of an API call ends it: at
// the call, before the program printed anything, with the one line of the
// check's message, by SIGABRT.
testing::AssertionResult stoppedByTheLibrary(const RunResult &run);
