// linerun's work done by the Lua library alone, in this process: no process,
// no reading and no writing around it.
#pragma once

#include <string>
#include <vector>

// Compiles each line with luaL_loadbuffer and runs it with lua_pcall, from
// memory, in a fresh state with the standard libraries; a line that fails
// is left behind as linerun leaves it.
void runLines(const std::vector<std::string> &lines);

// The library's default: a cycle starts once the heap has grown to twice
// what was live after the last one.
inline constexpr int DEFAULT_PAUSE = 200;
// A cycle starts as soon as the last one ends.
inline constexpr int EAGER_PAUSE = 100;

// The most memory that the library holds while it compiles and runs the line
// `times` times, above what a state with the standard libraries starts with:
// its own share of a host's peak. `pause` is the collector's, in percent.
double libraryPeakKiB(const std::string &line, int times, int pause);
