// luahosts_demo: runs every registered host on each of its examples, in a
// fresh directory, and shows what it wrote and how it ended.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "hosts.hpp"

namespace {

// The text without the newlines at its end, then one newline.
void showStream(const char *title, std::string text) {
  text.erase(text.find_last_not_of('\n') + 1);
  std::printf("--- %s\n", title);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::putchar('\n');
}

void show(const built::Example &example, const RunResult &result) {
  std::printf("\n=== %s: %s\n", example.host, example.title);
  showStream("standard output", result.out);
  showStream("standard error", result.err);
  std::printf("--- exit status %d\n", result.status);
}

} // namespace

int main() {
  try {
    for (const built::Example &example : built::EXAMPLES) {
      const Outcome outcome = runLuaProgram({registeredHost(example.host).path},
                                            exampleRun(example));
      show(example, outcome.result);
    }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "demo: %s\n", e.what());
    return EXIT_FAILURE;
  }
  return std::fflush(stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
