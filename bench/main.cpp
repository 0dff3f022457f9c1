// luahosts_bench [--once]: measures linerun, sizeprobe and the sinemod
// module against their peers doing the same work, on both runtimes, and
// prints one table of ratios with a verdict on each figure's goal. No
// figure rests on a lone absolute time. With --once it only checks that
// every figure runs, as the suite does: each at a small input, each side
// of a row once, in a few seconds.
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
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

// Keeps the bench, and so every program that it starts, on the CPU that it
// runs on now: the two sides of a row then run where the other ran, with
// no move between CPUs to tell them apart. Returns that CPU.
int pinToThisCpu() {
  const int cpu = sched_getcpu();
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  if (cpu < 0 || sched_setaffinity(0, sizeof one, &one) != 0)
    throw std::runtime_error("cannot keep the bench on one CPU");
  return cpu;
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

// The machine and the runtime, then how the rows were measured.
std::string header(const Plan &plan, int cpus, int cpu) {
  const std::string machine =
      format("machine: %d CPUs, %s, %.1f GiB memory; the bench and all "
             "it runs on CPU %d\n"
             "built on %s: rows that name no runtime are linerun and the "
             "Lua library on it\n",
             cpus, cpuModel().c_str(), memoryGiB(), cpu, built::RUNTIME);
  if (plan.once)
    return machine + "--once: a check that every figure runs, each at a "
                     "small input, each side of a row run once with no "
                     "warm-up; its ratios and verdicts say nothing";
  return machine +
         format("each row: its two sides run in turn, %d times each, in each "
                "of %d rounds after a warm-up (start-up: %d, a run ten in a "
                "row; a call under the tracer: %d run each); a side's sample "
                "of a round is its fastest run, values are medians of "
                "samples, ratio the median of the rounds' ratios, spread "
                "their quartiles\nmemory rows: both sides run with "
                "address-space randomisation off, so that each reaches the "
                "same peak in every run",
                RUNS_PER_ROUND, ROUNDS, STARTUP_ROUNDS,
                LONG_RUN_SCHEDULE.runsPerRound);
}

std::vector<Figure> measureFigures(const Plan &plan) {
  std::vector<Figure> figures;
  for (const Step &step : steps()) {
    const std::string title =
        std::to_string(figures.size() + 1) + ". " + step.title;
    std::fprintf(stderr, "bench: measuring %s\n", title.c_str());
    figures.push_back(step.measure(plan));
    figures.back().title = title;
  }
  return figures;
}

} // namespace

int main(int argc, char **argv) {
  const bool once = argc == 2 && argv[1] == std::string_view("--once");
  if (argc > 2 || (argc == 2 && !once)) {
    std::fprintf(stderr, "usage: %s [--once]\n", argv[0]);
    return 2;
  }
  try {
    const Plan plan{once};
    const int cpus = cpuCount();
    const int cpu = pinToThisCpu();
    const std::vector<Figure> figures = measureFigures(plan);
    printTable(header(plan, cpus, cpu), figures);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "bench: %s\n", e.what());
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
