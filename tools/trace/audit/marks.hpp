// The mark that the Lua 5.1 manual gives each function of the C API that
// it documents, as it writes it: "[-0, +1, e]", what the function pops,
// what it pushes, and whether it can raise an error. The build reads them
// from the manual (marks.cmake); luahosts-trace -m shows them.
#pragma once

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
