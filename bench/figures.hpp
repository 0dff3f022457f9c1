// The figures of the table, each measured when its turn comes.
#pragma once

#include <span>

#include "table.hpp"

struct Step {
  const char *title;
  Figure (*measure)(); // all of the figure but its title
};

// In the order of the table. A new figure is a function of its own and its
// line in the list in figures.cpp.
std::span<const Step> steps();

// throughput.cpp
Figure throughput();

// compute.cpp
Figure computeHeavy();

// linerun_figures.cpp
Figure longLines();
Figure steadyMemory();

// figures.cpp
Figure sine();
Figure startup();
