/*
 * Judges the rows of the figures and prints them as aligned text. printTable() has cellsOf() turn
 * each row into a line of strings, which printColumns() pads to common widths, and then adds the
 * notes and one verdict line per figure. Row::verdict() is the one place where a ratio meets its
 * goal, and both the cells and the verdict lines draw on it. The functions at the end format
 * single values.
 */
#include "table.hpp"

#include <algorithm>
#include <array>

namespace {

constexpr std::size_t COLUMNS = 9;
using Line = std::array<std::string, COLUMNS>;

constexpr Line HEADINGS = {"figure", "measured", "value", "peer", "value",
                           "ratio",  "spread",   "goal",  ""};

const char *textOf(Verdict verdict) {
  // Indexed by the enumerator's value, so the texts must stay in the order of Verdict.
  constexpr const char *TEXTS[] = {"", "met", "unsteady", "MISSED"};
  return TEXTS[static_cast<int>(verdict)];
}

// What the rows of the figure come to, before its verdict line.
const char *verdictOf(const Figure &figure) {
  if (figure.rows.empty())
    return "not measured";
  // Relies on Verdict rising from no goal to missed: one missed row outweighs any number of
  // unsteady or met ones.
  Verdict worst = Verdict::NO_GOAL;
  for (const Row &row : figure.rows)
    worst = std::max(worst, row.verdict());
  if (worst == Verdict::MISSED)
    return "goal missed";
  return worst == Verdict::UNSTEADY ? "unsteady, run again on a quieter machine"
                                    : "goal met";
}

std::string spreadOf(const Spread &ratio) {
  // Equal quartiles leave the cell blank, as after a single round, where both are the one ratio.
  if (ratio.low == ratio.high)
    return "";
  return format("%.2f-%.2f", ratio.low, ratio.high);
}

// The headings, then a line of cells for each row of the figures.
std::vector<Line> cellsOf(const std::vector<Figure> &figures) {
  // A figure's title goes only on its first row, found by comparing addresses, so the loop must
  // take rows by reference.
  std::vector<Line> lines = {HEADINGS};
  for (const Figure &figure : figures)
    for (const Row &row : figure.rows)
      lines.push_back({&row == &figure.rows.front() ? figure.title : "",
                       row.subject, row.subjectValue, row.peer, row.peerValue,
                       format("%.2f", row.ratio.median), spreadOf(row.ratio),
                       row.goal.text, textOf(row.verdict())});
  return lines;
}

void printColumns(const std::vector<Line> &lines) {
  // Widths need a full pass over the lines, headings included, before the first can be printed.
  std::array<std::size_t, COLUMNS> widths{};
  for (const Line &line : lines)
    for (std::size_t c = 0; c < COLUMNS; ++c)
      widths[c] = std::max(widths[c], line[c].size());
  for (const Line &line : lines) {
    std::string text;
    for (std::size_t c = 0; c < COLUMNS; ++c)
      text += line[c] + std::string(widths[c] - line[c].size() + 2, ' ');
    // Drops the padding after the last filled cell. On a line of blanks only, npos + 1 is 0 and
    // the whole text goes.
    text.erase(text.find_last_not_of(' ') + 1);
    std::printf("%s\n", text.c_str());
  }
}

} // namespace

void printTable(const std::string &header, const std::vector<Figure> &figures) {
  std::printf("%s\n\n", header.c_str());
  printColumns(cellsOf(figures));
  std::printf("\n");
  for (const Figure &figure : figures)
    if (!figure.note.empty())
      std::printf("%s\n", figure.note.c_str());
  std::printf("\n");
  for (const Figure &figure : figures)
    std::printf("%s: %s: %s\n", figure.title.c_str(), verdictOf(figure),
                figure.verdict.c_str());
}

Verdict Row::verdict() const {
  if (goal.holds == nullptr)
    return Verdict::NO_GOAL;
  // The goal is tested at both quartiles, not at the median. For a goal of at least 2, a spread of
  // 2.1-2.3 is met, 1.7-1.9 is missed and 1.9-2.1 is unsteady.
  const bool low = goal.holds(ratio.low);
  if (low != goal.holds(ratio.high))
    return Verdict::UNSTEADY;
  return low ? Verdict::MET : Verdict::MISSED;
}

std::string grouped(long number) {
  const std::string digits = std::to_string(number);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: 1234567 gets one before the 2
    // and the 5. The test on i keeps 123456 from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0)
      text += ',';
    text += digits[i];
  }
  return text;
}

std::string rate(double perSecond, const char *what) {
  if (perSecond >= 1e6)
    return format("%.2f M %s/s", perSecond / 1e6, what);
  if (perSecond >= 1e3)
    return format("%.1f k %s/s", perSecond / 1e3, what);
  return format("%.0f %s/s", perSecond, what);
}

std::string memory(double kib) {
  // The switch is at 10 MiB: 10239 KiB prints as 10,239 KiB and 10240 as 10.0 MiB. Adding 0.5
  // rounds, since the cast alone cuts off the fraction.
  return kib >= 10 * 1024 ? format("%.1f MiB", kib / 1024)
                          : grouped(static_cast<int>(kib + 0.5)) + " KiB";
}

std::string duration(double seconds) {
  return seconds >= 1 ? format("%.2f s", seconds)
                      : format("%.1f ms", 1000 * seconds);
}

std::string times(double ratio) {
  return format(ratio < 10 ? "%.1f" : "%.0f", ratio);
}
