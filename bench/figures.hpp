// The figures of the table, each measured when its turn comes.
#pragma once

#include <span>

#include "plan.hpp"
#include "table.hpp"

struct Step {
  const char *title;
  Figure (*measure)(const Plan &); // all of the figure but its title
};

// In the order of the table. A new figure is a function of its own and its
// line in the list in figures.cpp.
std::span<const Step> steps();

// throughput.cpp
Figure throughput(const Plan &plan);

// compute.cpp
Figure computeHeavy(const Plan &plan);

// linerun_figures.cpp
Figure longLines(const Plan &plan);
Figure steadyMemory(const Plan &plan);

// figures.cpp
Figure sine(const Plan &plan);
Figure startup(const Plan &plan);

// tracer.cpp
Figure tracedLinerun(const Plan &plan);
Figure tracedCalls(const Plan &plan);
Figure checkedLinerun(const Plan &plan);
