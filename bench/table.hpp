// What the bench prints: figures of rows, each a ratio against a goal, and
// how their values are shown.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct Goal {
  const char *text; // as the table shows it
  bool (*holds)(double ratio);
};

inline constexpr Goal AT_LEAST_0_90{">= 0.90",
                                    [](double r) { return r >= 0.90; }};
inline constexpr Goal AT_LEAST_0_95{">= 0.95",
                                    [](double r) { return r >= 0.95; }};
inline constexpr Goal AT_LEAST_1_5{">= 1.5", [](double r) { return r >= 1.5; }};
inline constexpr Goal AHEAD{"> 1", [](double r) { return r > 1; }};
inline constexpr Goal AT_MOST_1{"<= 1", [](double r) { return r <= 1; }};
inline constexpr Goal AT_MOST_1_25{"<= 1.25",
                                   [](double r) { return r <= 1.25; }};
inline constexpr Goal AT_MOST_1_5{"<= 1.5", [](double r) { return r <= 1.5; }};
inline constexpr Goal AT_MOST_2{"<= 2", [](double r) { return r <= 2; }};
inline constexpr Goal AT_MOST_3{"<= 3", [](double r) { return r <= 3; }};
// A row that shows where a figure's time or memory goes; no goal of its own.
inline constexpr Goal NONE{"", nullptr};

// A ratio from many rounds: the median of the rounds' ratios, and their
// quartiles.
struct Spread {
  double median = 0;
  double low = 0;
  double high = 0;

  static Spread exactly(double ratio) { return {ratio, ratio, ratio}; }
};

// A row's verdict: met when its goal holds over the whole spread, missed
// when it holds nowhere in it, unsteady when the spread straddles it; the
// worst of its rows is a figure's.
enum class Verdict { NO_GOAL, MET, UNSTEADY, MISSED };

struct Row {
  std::string subject;
  std::string subjectValue;
  std::string peer;
  std::string peerValue;
  Spread ratio;
  Goal goal = NONE;

  Verdict verdict() const;
};

// A figure without rows was not measured, and its verdict says why.
struct Figure {
  std::string title; // with its number
  std::vector<Row> rows;
  std::string verdict; // what the ratios came to, after "goal met: "
  std::string note;    // printed under the table, or ""
};

// The header lines, the table of all rows, the notes, and a verdict line for
// each figure.
void printTable(const std::string &header, const std::vector<Figure> &figures);

template <typename... Args> std::string format(const char *fmt, Args... args) {
  const int size = std::snprintf(nullptr, 0, fmt, args...);
  std::string text(static_cast<std::size_t>(size), '\0');
  std::snprintf(text.data(), text.size() + 1, fmt, args...);
  return text;
}

// 300000 as "300,000".
std::string grouped(long number);

// As "551.6 k lines/s" for `what` "lines".
std::string rate(double perSecond, const char *what);

// As "2,488 KiB" below 10 MiB, where a page shows, and as "12.5 MiB" on.
std::string memory(double kib);

// As "12.34 s" from a second on, and as "95.2 ms" below.
std::string duration(double seconds);

// A ratio as "1.9" under 10 and as "50" from there on, to go before
// "times".
std::string times(double ratio);
