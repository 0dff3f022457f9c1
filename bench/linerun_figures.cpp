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

// Each input as linerun's trial, laid out the same every run for a peak.
Trial linerunTrial(const LongLines &input, bool forPeak = false) {
  const std::string file =
      assignmentsFile(input.file, input.length, input.count);
  return timed(withOwnPeak(linerunOn(input.name, file), forPeak));
}

Pair peakPair(const LongLines &input) {
  return {linerunTrial(input, true), linerunTrial(SHORT_LINE, true)};
}

// Time per MiB of input at four times the input against at one quarter: four
// times the input should take four times as long, and the rest is noise.
Row linearityRow(const Measured &measured, const LongLines &large,
                 const LongLines &small) {
  const double mibs = large.mib() / small.mib();
  const Comparison compared =
      compare(measured, {linerunTrial(large), linerunTrial(small)},
              [mibs](const Sample &l, const Sample &s) {
                return l.seconds / s.seconds / mibs;
              });
  const auto msPerMiB = [](const Sample &sample, const LongLines &input) {
    return format("%.2f ms/MiB", 1000 * sample.seconds / input.mib());
  };
  return {large.name,     msPerMiB(compared.subject, large),
          small.name,     msPerMiB(compared.peer, small),
          compared.ratio, AT_MOST_1_25};
}

// linerun's peak over the base against 4 times the line or, `againstLibrary`,
// the Lua library's alone on the same lines in this process; then the
// library's, with its collector as it sets it and with one that does not wait.
struct MemoryRows {
  Row linerun;
  Row library;
  Row eagerLibrary;
};

MemoryRows memoryRows(const Measured &measured, const LongLines &input,
                      bool againstLibrary) {
  const double bound = input.boundKiB();
  const std::string line = assignmentLine(input.length);
  const double libraryKiB = libraryPeakKiB(line, input.count, DEFAULT_PAUSE);
  const double peerKiB = againstLibrary ? libraryKiB : bound;
  const Comparison compared =
      compare(measured, peakPair(input),
              [peerKiB](const Sample &lines, const Sample &base) {
                return (lines.peakKiB - base.peakKiB) / peerKiB;
              });
  const std::string alone = "Lua library alone, in process";
  const auto share = [bound](std::string subject, double kib) {
    return Row{std::move(subject), memory(kib), "4 x the line", memory(bound),
               Spread::exactly(kib / bound)};
  };
  return {
      {std::string(input.name) + ", peak over base",
       memory(compared.subject.peakKiB - compared.peer.peakKiB),
       againstLibrary ? alone : "4 x the line", memory(peerKiB), compared.ratio,
       againstLibrary ? AT_MOST_1_25 : AT_MOST_1},
      share("  " + alone, libraryKiB),
      share(format("  the same, collector pause %d", EAGER_PAUSE),
            libraryPeakKiB(line, input.count, EAGER_PAUSE)),
  };
}

} // namespace

Figure longLines() {
  const Measured measured =
      measure({{linerunTrial(LINE_64MIB), linerunTrial(LINE_16MIB)},
               {linerunTrial(LINES_1000), linerunTrial(LINES_250)},
               peakPair(LINE_64MIB),
               peakPair(LINES_1000)},
              ROUNDS);
  const Row longTime = linearityRow(measured, LINE_64MIB, LINE_16MIB);
  const Row manyTime = linearityRow(measured, LINES_1000, LINES_250);
  const MemoryRows longPeak = memoryRows(measured, LINE_64MIB, false);
  const MemoryRows manyPeak = memoryRows(measured, LINES_1000, true);
  Figure figure;
  figure.rows = {longTime, manyTime};
  for (const MemoryRows &peak : {longPeak, manyPeak})
    figure.rows.insert(figure.rows.end(),
                       {peak.linerun, peak.library, peak.eagerLibrary});
  figure.verdict = format(
      "time %.2f and %.2f of linear; peak %.2f of 4 times the 64 MiB line, "
      "where the Lua library alone holds %.2f, and %.2f of the library's "
      "alone on the 64 KiB lines, where it holds %.2f of 4 times the line "
      "(bench/README.md, figure 2)",
      longTime.ratio.median, manyTime.ratio.median,
      longPeak.linerun.ratio.median, longPeak.library.ratio.median,
      manyPeak.linerun.ratio.median, manyPeak.library.ratio.median);
  figure.note = "base: linerun's peak on one 64-byte line.";
  return figure;
}

Figure steadyMemory() {
  const auto peakOf = [](const char *name, int lines) {
    return timed(withOwnPeak(linerunOn(name, statementsFile(lines)), true));
  };
  const Pair pair{peakOf("many lines", MANY_LINES),
                  peakOf("few lines", FEW_LINES)};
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
