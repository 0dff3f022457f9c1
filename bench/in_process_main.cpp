// in_process-RUNTIME < FILE: the in-process limit of linerun's throughput
// on RUNTIME, which the bench itself may not link: it reads the whole of
// its standard input, then runs its lines from memory with the loop of
// in_process.cpp, built here against RUNTIME. The bench times it as a whole
// process, as it times linerun on the same file.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "in_process.hpp"
#include "process.hpp"

namespace {

// The lines of the text, each with its newline, as linerun reads and
// compiles them (support's linesOf drops the newlines).
std::vector<std::string> linesWithNewlines(const std::string &text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t newline = text.find('\n', start);
    const std::size_t end =
        newline == std::string::npos ? text.size() : newline + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: %s < FILE\n", argv[0]);
    return 2;
  }
  try {
    runLines(linesWithNewlines(fileContents("/dev/stdin")));
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
