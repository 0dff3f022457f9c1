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

// Each input as linerun's trial.
Trial linerunTrial(const LongLines &input) {
  return timed(withOwnPeak(linerunOn(
      input.name, assignmentsFile(input.file, input.length, input.count))));
}

// Time per MiB of input at four times the input against at one quarter.
Row linearityRow(const Measured &measured, const LongLines &large,
                 const LongLines &small) {
  const Pair pair{linerunTrial(large), linerunTrial(small)};
  const double mibs = large.mib() / small.mib();
  const Comparison compared =
      compare(measured, pair, [mibs](const Sample &l, const Sample &s) {
        return l.seconds / s.seconds / mibs;
      });
  const auto msPerMiB = [](const Sample &sample, const LongLines &input) {
    return format("%.2f ms/MiB", 1000 * sample.seconds / input.mib());
  };
  return {large.name,     msPerMiB(compared.subject, large),
          small.name,     msPerMiB(compared.peer, small),
          compared.ratio, LINEAR};
}

// linerun's peak over the base against the bound, then the Lua library's own
// share of it, from the same lines run in this process: with the collector
// as the library sets it, and with one that does not wait.
struct MemoryRows {
  Row linerun;
  Row library;
  Row eagerLibrary;
};

MemoryRows memoryRows(const Measured &measured, const LongLines &input) {
  const double bound = input.boundKiB();
  const Comparison compared =
      compare(measured, {linerunTrial(input), linerunTrial(SHORT_LINE)},
              [bound](const Sample &line, const Sample &base) {
                return (line.peakKiB - base.peakKiB) / bound;
              });
  const std::string line = assignmentLine(input.length);
  const auto row = [bound](std::string subject, double kib, Spread ratio,
                           Goal goal) {
    return Row{std::move(subject), memory(kib), "4 x the line",
               memory(bound),      ratio,       goal};
  };
  const auto library = [&](std::string subject, int pause) {
    const double kib = libraryPeakKiB(line, input.count, pause);
    return row(std::move(subject), kib, Spread::exactly(kib / bound), NONE);
  };
  return {
      row(std::string(input.name) + ", peak over base",
          compared.subject.peakKiB - compared.peer.peakKiB, compared.ratio,
          AT_MOST_1),
      library("  Lua library alone, in process", DEFAULT_PAUSE),
      library(format("  the same, collector pause %d", EAGER_PAUSE),
              EAGER_PAUSE),
  };
}

} // namespace

Figure longLines() {
  std::vector<Pair> pairs;
  for (const auto &[large, small] :
       {std::pair{LINE_64MIB, LINE_16MIB}, std::pair{LINES_1000, LINES_250},
        std::pair{LINE_64MIB, SHORT_LINE}, std::pair{LINES_1000, SHORT_LINE}})
    pairs.push_back({linerunTrial(large), linerunTrial(small)});
  const Measured measured = measure(pairs, ROUNDS);

  const Row longTime = linearityRow(measured, LINE_64MIB, LINE_16MIB);
  const Row manyTime = linearityRow(measured, LINES_1000, LINES_250);
  const MemoryRows longPeak = memoryRows(measured, LINE_64MIB);
  const MemoryRows manyPeak = memoryRows(measured, LINES_1000);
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
             "the line, where the Lua library alone holds %.2f and %.2f "
             "(bench/README.md, figure 2)",
             longTime.ratio.median, manyTime.ratio.median,
             longPeak.linerun.ratio.median, manyPeak.linerun.ratio.median,
             longPeak.library.ratio.median, manyPeak.library.ratio.median);
  figure.note = "base: linerun's peak on one 64-byte line.";
  return figure;
}

Figure steadyMemory() {
  const Pair pair{
      timed(withOwnPeak(linerunOn("many lines", statementsFile(MANY_LINES)))),
      timed(withOwnPeak(linerunOn("few lines", statementsFile(FEW_LINES))))};
  const Comparison compared = compare(
      measure({pair}, ROUNDS), pair, [](const Sample &many, const Sample &few) {
        return many.peakKiB / few.peakKiB;
      });
  Figure figure;
  figure.rows = {{"linerun, " + grouped(MANY_LINES) + " lines, peak",
                  memory(compared.subject.peakKiB),
                  grouped(FEW_LINES) + " lines", memory(compared.peer.peakKiB),
                  compared.ratio, AT_MOST_1_5}};
  figure.verdict = format("%d times the lines peak at %.2f times the memory",
                          MANY_LINES / FEW_LINES, compared.ratio.median);
  return figure;
}
