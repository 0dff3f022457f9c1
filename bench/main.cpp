// luahosts_bench: measures linerun, sizeprobe and the sinemod module against
// their peers doing the same work, on both runtimes, and prints one table
// of ratios with a verdict on each figure's goal. No figure rests on a lone
// absolute time.
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "built.hpp"
#include "figures.hpp"
#include "measure.hpp"
#include "process.hpp"

namespace {

int cpuCount() {
  cpu_set_t cpus;
  return sched_getaffinity(0, sizeof cpus, &cpus) == 0
             ? CPU_COUNT(&cpus)
             : static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
}

std::string cpuModel() {
  const std::string cpuinfo = fileContents("/proc/cpuinfo");
  const std::size_t field = cpuinfo.find("model name");
  const std::size_t start = cpuinfo.find(": ", field);
  if (field == std::string::npos || start == std::string::npos)
    return "unknown CPU";
  return cpuinfo.substr(start + 2, cpuinfo.find('\n', start) - start - 2);
}

double memoryGiB() {
  double kib = 0;
  std::sscanf(fileContents("/proc/meminfo").c_str(), "MemTotal: %lf", &kib);
  return kib / (1024 * 1024);
}

std::string header() {
  return format("machine: %d CPUs, %s, %.1f GiB memory\n"
                "built on %s: rows that name no runtime are linerun and the "
                "Lua library on it\n"
                "whole programs: medians of %d runs after a warm-up "
                "(start-up: %d runs); in-process: std::chrono::steady_clock "
                "in the same rounds, median of %d",
                cpuCount(), cpuModel().c_str(), memoryGiB(), built::RUNTIME,
                ROUNDS, STARTUP_ROUNDS, ROUNDS);
}

std::vector<Figure> measureFigures() {
  std::vector<Figure> figures;
  for (const Step &step : steps()) {
    const std::string title =
        std::to_string(figures.size() + 1) + ". " + step.title;
    std::fprintf(stderr, "bench: measuring %s\n", title.c_str());
    figures.push_back(step.measure());
    figures.back().title = title;
  }
  return figures;
}

} // namespace

int main(int argc, char **argv) {
  if (argc > 1) {
    std::fprintf(stderr, "usage: %s\n", argv[0]);
    return 2;
  }
  try {
    const std::vector<Figure> figures = measureFigures();
    printTable(header(), figures);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "bench: %s\n", e.what());
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
