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

constexpr Input<int> FEW_LINES{10'000, 100};
constexpr Input<int> MANY_LINES{1'000'000, 10'000};
constexpr double LINE_MEMORY_BOUND = 4; // times the longest line

// The length as "64 MiB", "64 KiB" or "64 B", `space` between number and
// unit.
std::string lengthText(std::size_t length, const char *space) {
  if (length % MiB == 0)
    return format("%zu%sMiB", length / MiB, space);
  if (length % KiB == 0)
    return format("%zu%sKiB", length / KiB, space);
  return format("%zu%sB", length, space);
}

// A long-lines input: `count` lines of `length` bytes that assign a string.
struct LongLines {
  std::size_t length;
  int count;

  // As "one 64 MiB line" or "1,000 lines of 64 KiB".
  std::string name() const {
    const std::string size = lengthText(length, " ");
    return count == 1 ? "one " + size + " line"
                      : grouped(count) + " lines of " + size;
  }
  // As "line-64MiB.lua" or "lines-1000x64KiB.lua".
  std::string file() const {
    const std::string size = lengthText(length, "");
    return count == 1 ? "line-" + size + ".lua"
                      : format("lines-%dx%s.lua", count, size.c_str());
  }
  double mib() const {
    return static_cast<double>(length) * count / static_cast<double>(MiB);
  }
  double boundKiB() const {
    return LINE_MEMORY_BOUND * static_cast<double>(length) / KiB;
  }
};

// One long line against one a quarter as long, and many lines of 64 KiB
// against a quarter as many; the check's are longer than linerun's buffer
// too, and take its path of long lines.
constexpr Input<LongLines> LONG_LINE{{64 * MiB, 1}, {256 * KiB, 1}};
constexpr Input<LongLines> QUARTER_LINE{{16 * MiB, 1}, {64 * KiB, 1}};
constexpr Input<LongLines> MANY_LONG_LINES{{64 * KiB, 1000}, {64 * KiB, 8}};
constexpr Input<LongLines> QUARTER_AS_MANY{{64 * KiB, 250}, {64 * KiB, 2}};
// What linerun holds whatever the length of its lines: the base of the peaks.
constexpr LongLines SHORT_LINE{64, 1};

// Each input as linerun's trial, laid out the same every run for a peak.
Trial linerunTrial(const LongLines &input, bool forPeak = false) {
  const std::string file =
      assignmentsFile(input.file(), input.length, input.count);
  return timed(withOwnPeak(linerunOn(input.name(), file), forPeak));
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
  return {large.name(),   msPerMiB(compared.subject, large),
          small.name(),   msPerMiB(compared.peer, small),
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
      {input.name() + ", peak over base",
       memory(compared.subject.peakKiB - compared.peer.peakKiB),
       againstLibrary ? alone : "4 x the line", memory(peerKiB), compared.ratio,
       againstLibrary ? AT_MOST_1_25 : AT_MOST_1},
      share("  " + alone, libraryKiB),
      share(format("  the same, collector pause %d", EAGER_PAUSE),
            libraryPeakKiB(line, input.count, EAGER_PAUSE)),
  };
}

} // namespace

Figure longLines(const Plan &plan) {
  const LongLines &longLine = plan.input(LONG_LINE);
  const LongLines &quarterLine = plan.input(QUARTER_LINE);
  const LongLines &manyLines = plan.input(MANY_LONG_LINES);
  const LongLines &quarterAsMany = plan.input(QUARTER_AS_MANY);
  const Measured measured =
      measure({{linerunTrial(longLine), linerunTrial(quarterLine)},
               {linerunTrial(manyLines), linerunTrial(quarterAsMany)},
               peakPair(longLine),
               peakPair(manyLines)},
              plan.schedule(DEFAULT_SCHEDULE));
  const Row longTime = linearityRow(measured, longLine, quarterLine);
  const Row manyTime = linearityRow(measured, manyLines, quarterAsMany);
  const MemoryRows longPeak = memoryRows(measured, longLine, false);
  const MemoryRows manyPeak = memoryRows(measured, manyLines, true);
  Figure figure;
  figure.rows = {longTime, manyTime};
  for (const MemoryRows &peak : {longPeak, manyPeak})
    figure.rows.insert(figure.rows.end(),
                       {peak.linerun, peak.library, peak.eagerLibrary});
  figure.verdict = format(
      "time %.2f and %.2f of linear; peak %.2f of 4 times the %s line, "
      "where the Lua library alone holds %.2f, and %.2f of the library's "
      "alone on the %s lines, where it holds %.2f of 4 times the line "
      "(bench/README.md, figure 2)",
      longTime.ratio.median, manyTime.ratio.median,
      longPeak.linerun.ratio.median, lengthText(longLine.length, " ").c_str(),
      longPeak.library.ratio.median, manyPeak.linerun.ratio.median,
      lengthText(manyLines.length, " ").c_str(), manyPeak.library.ratio.median);
  figure.note = "base: linerun's peak on one 64-byte line.";
  return figure;
}

Figure steadyMemory(const Plan &plan) {
  const int many = plan.input(MANY_LINES);
  const int few = plan.input(FEW_LINES);
  const auto peakOf = [](const char *name, int lines) {
    return timed(withOwnPeak(linerunOn(name, statementsFile(lines)), true));
  };
  const Pair pair{peakOf("many lines", many), peakOf("few lines", few)};
  const Comparison compared =
      compare(measure({pair}, plan.schedule(DEFAULT_SCHEDULE)), pair,
              [](const Sample &manyPeak, const Sample &fewPeak) {
                return manyPeak.peakKiB / fewPeak.peakKiB;
              });
  Figure figure;
  figure.rows = {{"linerun, " + grouped(many) + " lines, peak",
                  memory(compared.subject.peakKiB), grouped(few) + " lines",
                  memory(compared.peer.peakKiB), compared.ratio, AT_MOST_1_5}};
  figure.verdict = format("%d times the lines peak at %.2f times the memory",
                          many / few, compared.ratio.median);
  return figure;
}
