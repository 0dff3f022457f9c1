// How much the bench measures: every figure in full, or, with --once, the
// check that the suite makes of it, which runs every figure at a small
// input, each side of a row once, only to see that it runs.
#pragma once

// How many times measure() runs each pair of a figure: after a warm-up
// run of each side or not, in rounds of runs, where a side's sample of a
// round is the fastest of its runs.
struct Schedule {
  int rounds;
  int runsPerRound; // each side's
  bool warmUp;
};

// A figure's input, as the whole bench measures it and as its check does.
template <typename T> struct Input {
  T full;
  T once;
};

struct Plan {
  bool once = false; // the check of --once

  template <typename T> const T &input(const Input<T> &sizes) const {
    return once ? sizes.once : sizes.full;
  }

  // The figure's own schedule, or a single run of each side.
  Schedule schedule(const Schedule &full) const {
    return once ? Schedule{1, 1, false} : full;
  }
};
