// luahosts_demo: runs every registered host on each of its examples, in a
// fresh directory, and shows what it wrote and how it ended. Where the
// script directory is shared (on Windows) and was not made by a run, it is
// left alone: the demo shows the hosts that read no script, says why it
// did not show the others, and ends with status 1.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "hosts.hpp"
#include "show.hpp"

namespace {

void show(const built::Example &example, const RunResult &result) {
  std::printf("\n=== %s: %s\n", example.host, example.title);
  showRun(result);
}

// Why the hosts that read a script were not shown: the script directory
// holds what somebody else put there.
void explainNotShown(const std::string &foreignDir) {
  std::string hosts;
  for (const built::Host &host : built::HOSTS)
    if (readsScript(host))
      hosts += std::string(hosts.empty() ? "" : ", ") + host.name;
  std::fprintf(stderr,
               "demo: %s is there and was not made by the demo: the demo "
               "does not touch it, so it did not show the hosts that read "
               "their script from %s (%s)\n",
               foreignDir.c_str(), built::SCRIPT_DIR, hosts.c_str());
}

} // namespace

int main() {
  const std::optional<std::string> foreignDir = foreignScriptDir();
  try {
    for (const built::Example &example : built::EXAMPLES) {
      const built::Host &host = registeredHost(example.host);
      if (foreignDir && readsScript(host))
        continue;
      const Outcome outcome = runLuaProgram({host.path}, exampleRun(example));
      show(example, outcome.result);
    }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "demo: %s\n", e.what());
    return EXIT_FAILURE;
  }
  if (std::fflush(stdout) != 0)
    return EXIT_FAILURE;
  if (foreignDir) {
    explainNotShown(*foreignDir);
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
