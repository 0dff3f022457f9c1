// How the demos show a run of a host: what it wrote and how it ended.
#pragma once

#include <cstdio>
#include <string>

#include "process.hpp"

// The text without the newlines at its end, then one newline.
inline void showStream(const char *title, std::string text) {
  text.erase(text.find_last_not_of('\n') + 1);
  std::printf("--- %s\n", title);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::putchar('\n');
}

inline void showRun(const RunResult &result) {
  showStream("standard output", result.out);
  showStream("standard error", result.err);
  std::printf("--- exit status %d\n", result.status);
}
