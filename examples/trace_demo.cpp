// luahosts_trace_demo [HOST]: runs the host (sizeprobe when none is named)
// on its first example, as the demo does, under the tracer of the C API,
// luahosts-trace; shows what the host wrote and how it ended, then the
// trace, kept apart in a file.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "hosts.hpp"
#include "show.hpp"

namespace {

constexpr char DEFAULT_HOST[] = "sizeprobe";

int trace(const built::Example &example) {
  const built::Host &host = registeredHost(example.host);
  if (readsScript(host))
    if (const auto dir = foreignScriptDir()) {
      std::fprintf(stderr,
                   "trace demo: %s is there and was not made by the demo, "
                   "which leaves it alone\n",
                   dir->c_str());
      return EXIT_FAILURE;
    }
  const ScratchDir dir("luahosts-trace-demo");
  const std::string file = (dir.path() / "trace").string();
  const TracedRun traced = tracedRun({host.path}, file, exampleRun(example));
  const Outcome outcome = runLuaProgram(traced.argv, traced.options);
  std::printf("=== %s: %s, traced\n", example.host, example.title);
  showRun(outcome.result);
  showStream("trace", fileContents(file));
  return std::fflush(stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}

} // namespace

int main(int argc, char **argv) {
  if (*built::TRACER == '\0') {
    std::fputs("trace demo: the tracer is built only for Linux, whose "
               "dynamic linker has the audit interface that it works "
               "through\n",
               stderr);
    return EXIT_FAILURE;
  }
  const char *host = argc > 1 ? argv[1] : DEFAULT_HOST;
  const built::Example *example = firstExampleOf(host);
  if (argc > 2 || example == nullptr) {
    std::fprintf(stderr, "usage: luahosts_trace_demo [HOST]: HOST one of");
    for (const built::Host &registered : built::HOSTS)
      std::fprintf(stderr, " %s", registered.name);
    std::fputc('\n', stderr);
    return 2;
  }
  try {
    return trace(*example);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "trace demo: %s\n", e.what());
    return EXIT_FAILURE;
  }
}
