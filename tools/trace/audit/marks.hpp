// The mark that the Lua 5.1 manual gives each function of the C API that
// it documents, as it writes it: "[-0, +1, e]", what the function pops,
// what it pushes, and whether it can raise an error. The build reads them
// from the manual (marks.cmake); luahosts-trace -m shows them.
#pragma once

#include <cstddef>
#include <string_view>

struct ManualMark {
  std::string_view name;
  std::string_view mark;
};

inline constexpr ManualMark MANUAL_MARKS[] = {
#define MARK(name, mark) {#name, mark},
#include "manual_marks.def"
#undef MARK
};

// The mark of the function of this name; "" where the manual gives none.
constexpr std::string_view manualMark(std::string_view name) {
  for (const ManualMark &m : MANUAL_MARKS)
    if (m.name == name)
      return m.mark;
  return {};
}

// What a mark says that its function pops and pushes, where it gives both
// as numbers, "[-1, +2, e]"; -1 where either depends on the arguments,
// "[-n, +1, m]", or on what the call finds, "[-0, +(0|1), -]".
struct FixedCounts {
  int popped = -1;
  int pushed = -1;
};

// The number that starts at `at` in the mark, `at` moved past it; -1 where
// none does.
constexpr int numberAt(std::string_view mark, std::size_t &at) {
  int number = -1;
  for (; at < mark.size() && mark[at] >= '0' && mark[at] <= '9'; at++)
    number = (number < 0 ? 0 : number * 10) + (mark[at] - '0');
  return number;
}

constexpr FixedCounts fixedCounts(std::string_view mark) {
  if (!mark.starts_with("[-"))
    return {};
  std::size_t at = 2;
  const int popped = numberAt(mark, at);
  if (popped < 0 || mark.substr(at, 3) != ", +")
    return {};
  at += 3;
  const int pushed = numberAt(mark, at);
  if (pushed < 0 || mark.substr(at, 2) != ", ")
    return {};
  return {popped, pushed};
}
