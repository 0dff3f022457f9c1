// The figures of linerun's memory: its memory and time on long lines, and
// its memory over many lines.
#include "figures.hpp"

#include <string>
#include <utility>
#include <vector>

#include "in_process.hpp"
#include "inputs.hpp"
#include "measure.hpp"

namespace {

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

constexpr int FEW_LINES = 10'000;
constexpr int MANY_LINES = 1'000'000;
constexpr double LINE_MEMORY_BOUND = 4; // times the longest line

// A long-lines input: `count` lines of `length` bytes that assign a string.
struct LongLines {
  const char *name;
  const char *file;
  std::size_t length;
  int count;

  double mib() const {
    return static_cast<double>(length) * count / static_cast<double>(MiB);
  }
  double boundKiB() const {
    return LINE_MEMORY_BOUND * static_cast<double>(length) / KiB;
  }
};

constexpr LongLines LINE_16MIB{"one 16 MiB line", "line-16MiB.lua", 16 * MiB,
                               1};
constexpr LongLines LINE_64MIB{"one 64 MiB line", "line-64MiB.lua", 64 * MiB,
                               1};
constexpr LongLines LINES_250{"250 lines of 64 KiB", "lines-250x64KiB.lua",
                              64 * KiB, 250};
constexpr LongLines LINES_1000{"1,000 lines of 64 KiB", "lines-1000x64KiB.lua",
                               64 * KiB, 1000};
// What linerun holds whatever the length of its lines: the base of the peaks.
constexpr LongLines SHORT_LINE{"one 64-byte line", "line-64B.lua", 64, 1};

// Time per MiB of input at four times the input against at one quarter.
Row linearityRow(const Medians &medians, const LongLines &large,
                 const LongLines &small) {
  const auto msPerMiB = [&medians](const LongLines &input) {
    return 1000 * medians.at(input.name).seconds / input.mib();
  };
  return {large.name,
          format("%.2f ms/MiB", msPerMiB(large)),
          small.name,
          format("%.2f ms/MiB", msPerMiB(small)),
          msPerMiB(large) / msPerMiB(small),
          LINEAR};
}

// linerun's peak over the base against the bound, then the Lua library's own
// share of it, from the same lines run in this process: with the collector
// as the library sets it, and with one that does not wait.
struct MemoryRows {
  Row linerun;
  Row library;
  Row eagerLibrary;
};

MemoryRows memoryRows(const Medians &medians, const LongLines &input,
                      double baseKiB) {
  const double bound = input.boundKiB();
  const std::string line = assignmentLine(input.length);
  const auto row = [bound](std::string subject, double kib, Goal goal) {
    return Row{std::move(subject), memory(kib), "4 x the line",
               memory(bound),      kib / bound, goal};
  };
  return {
      row(std::string(input.name) + ", peak over base",
          medians.at(input.name).peakKiB - baseKiB, AT_MOST_1),
      row("  Lua library alone, in process",
          libraryPeakKiB(line, input.count, DEFAULT_PAUSE), NONE),
      row(format("  the same, collector pause %d", EAGER_PAUSE),
          libraryPeakKiB(line, input.count, EAGER_PAUSE), NONE),
  };
}

// A peak that the library reaches on its own is the library's; the eager
// collector shows what of it is garbage waiting for a cycle.
std::string libraryCause(const MemoryRows &rows, const char *lines) {
  if (rows.linerun.met() || rows.library.ratio <= 1)
    return "";
  return format("; cause in the Lua library: on %s, run in this process, it "
                "alone holds %.2f of the bound, and %.2f once its collector "
                "no longer waits for the heap to double before a cycle",
                lines, rows.library.ratio, rows.eagerLibrary.ratio);
}

} // namespace

Figure longLines() {
  std::vector<Trial> trials;
  for (const LongLines &input :
       {LINE_16MIB, LINE_64MIB, LINES_250, LINES_1000, SHORT_LINE})
    trials.push_back(timed(withOwnPeak(linerunOn(
        input.name, assignmentsFile(input.file, input.length, input.count)))));
  const Medians medians = measure(trials, ROUNDS);
  const double baseKiB = medians.at(SHORT_LINE.name).peakKiB;

  const Row longTime = linearityRow(medians, LINE_64MIB, LINE_16MIB);
  const Row manyTime = linearityRow(medians, LINES_1000, LINES_250);
  const MemoryRows longPeak = memoryRows(medians, LINE_64MIB, baseKiB);
  const MemoryRows manyPeak = memoryRows(medians, LINES_1000, baseKiB);
  Figure figure;
  figure.rows = {longTime,
                 manyTime,
                 longPeak.linerun,
                 longPeak.library,
                 longPeak.eagerLibrary,
                 manyPeak.linerun,
                 manyPeak.library,
                 manyPeak.eagerLibrary};
  figure.verdict =
      format("time %.2f and %.2f of linear; peak %.2f and %.2f of 4 times "
             "the line",
             longTime.ratio, manyTime.ratio, longPeak.linerun.ratio,
             manyPeak.linerun.ratio) +
      libraryCause(longPeak, "the 64 MiB line") +
      libraryCause(manyPeak, "the 64 KiB lines");
  figure.note = "base: linerun's peak on one 64-byte line.";
  return figure;
}

Figure steadyMemory() {
  const Medians medians = measure(
      {timed(withOwnPeak(linerunOn("many lines", statementsFile(MANY_LINES)))),
       timed(withOwnPeak(linerunOn("few lines", statementsFile(FEW_LINES))))},
      ROUNDS);
  const double many = medians.at("many lines").peakKiB;
  const double few = medians.at("few lines").peakKiB;
  Figure figure;
  figure.rows = {{"linerun, " + grouped(MANY_LINES) + " lines, peak",
                  memory(many), grouped(FEW_LINES) + " lines", memory(few),
                  many / few, AT_MOST_1_5}};
  figure.verdict = format("%d times the lines peak at %.2f times the memory",
                          MANY_LINES / FEW_LINES, many / few);
  return figure;
}
