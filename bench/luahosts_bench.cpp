// luahosts_bench: measures linerun, sizeprobe and the sinemod module against
// their peers doing the same work, and prints one table of ratios with a
// verdict on each figure's goal. Whole programs are timed by repeated runs,
// what runs inside one process by Google Benchmark, and no figure rests on
// a lone absolute time.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include "inputs.hpp"
#include "process.hpp"

namespace {

// Timed runs of each program, after a warm-up. The machines are noisy: a
// median of nine rides out a slow spell of two or three runs.
constexpr int RUNS = 9;
constexpr int STARTUP_RUNS = 101; // a start-up is over in a millisecond or two

constexpr int THROUGHPUT_LINES = 300'000;
// lua5.1 -i reads through readline, a character and a select at a time, and
// its history grows with every line; it gets a shorter input.
constexpr int SLOW_PEER_LINES = 10'000;
constexpr int FEW_LINES = 10'000;
constexpr int MANY_LINES = 1'000'000;
constexpr int SIN_CALLS = 5'000'000;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;
constexpr double LINE_MEMORY_BOUND = 4; // times the longest line

template <typename... Args> std::string format(const char *fmt, Args... args) {
  const int size = std::snprintf(nullptr, 0, fmt, args...);
  std::string text(static_cast<std::size_t>(size), '\0');
  std::snprintf(text.data(), text.size() + 1, fmt, args...);
  return text;
}

// 300000 as "300,000".
std::string grouped(int number) {
  const std::string digits = std::to_string(number);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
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
  return kib >= 1024 ? format("%.1f MiB", kib / 1024) : format("%.0f KiB", kib);
}

struct Goal {
  const char *text; // as the table shows it
  bool (*holds)(double ratio);
};

constexpr Goal AT_LEAST_0_90{">= 0.90", [](double r) { return r >= 0.90; }};
constexpr Goal AT_LEAST_0_95{">= 0.95", [](double r) { return r >= 0.95; }};
constexpr Goal AHEAD{"> 1", [](double r) { return r > 1; }};
constexpr Goal AT_MOST_1{"<= 1", [](double r) { return r <= 1; }};
// Four times the input should take four times as long; the rest is noise.
constexpr Goal LINEAR{"<= 1.25", [](double r) { return r <= 1.25; }};
constexpr Goal AT_MOST_1_5{"<= 1.5", [](double r) { return r <= 1.5; }};
// A row that shows where a figure's time or memory goes; no goal of its own.
constexpr Goal NONE{"", nullptr};

struct Row {
  std::string subject;
  std::string subjectValue;
  std::string peer;
  std::string peerValue;
  double ratio;
  Goal goal;

  bool met() const { return goal.holds == nullptr || goal.holds(ratio); }
};

struct Figure {
  std::vector<Row> rows;
  std::string verdict; // what the figure's goal came to, and why
};

bool allMet(const std::vector<Row> &rows) {
  for (const Row &row : rows)
    if (!row.met())
      return false;
  return true;
}

// linerun's work without the process, its reading and its writing: the same
// lines compiled with luaL_loadbuffer and run with lua_pcall from memory, in
// a state of their own.
void runLinesFromMemory(benchmark::State &state,
                        const std::vector<std::string> &lines) {
  for (auto _ : state) {
    lua_State *L = luaL_newstate();
    luaL_openlibs(L);
    for (const std::string &line : lines)
      if (luaL_loadbuffer(L, line.data(), line.size(), line.c_str()) != 0 ||
          lua_pcall(L, 0, 0, 0) != 0)
        lua_pop(L, 1);
    lua_close(L);
  }
}

// Keeps the time of the one run of the benchmark and prints nothing: the
// table does.
class KeepTime : public benchmark::BenchmarkReporter {
public:
  bool ReportContext(const Context &) override { return true; }
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        seconds =
            run.real_accumulated_time / static_cast<double>(run.iterations);
  }

  double seconds = 0;
};

// One pass over the lines in this process, timed by Google Benchmark, as a
// trial that takes its turn among the whole programs.
Trial inProcessTrial(const std::vector<std::string> &lines) {
  benchmark::ClearRegisteredBenchmarks();
  benchmark::RegisterBenchmark(
      "lines_from_memory",
      [&lines](benchmark::State &state) { runLinesFromMemory(state, lines); })
      ->Iterations(1)
      ->UseRealTime();
  return [] {
    KeepTime time;
    benchmark::RunSpecifiedBenchmarks(&time);
    if (time.seconds <= 0)
      throw std::runtime_error("the in-process benchmark did not run");
    return Outcome{time.seconds, 0};
  };
}

struct HeapCount {
  std::size_t now = 0;
  std::size_t peak = 0;
};

void *countingAlloc(void *ud, void *block, std::size_t oldSize,
                    std::size_t newSize) {
  HeapCount &count = *static_cast<HeapCount *>(ud);
  if (newSize == 0) {
    std::free(block);
    count.now -= oldSize;
    return nullptr;
  }
  void *moved = std::realloc(block, newSize);
  if (moved != nullptr) {
    count.now = count.now - oldSize + newSize;
    count.peak = std::max(count.peak, count.now);
  }
  return moved;
}

// The library's default: a cycle starts once the heap has grown to twice
// what was live after the last one.
constexpr int DEFAULT_PAUSE = 200;
// A cycle starts as soon as the last one ends.
constexpr int EAGER_PAUSE = 100;

// The most memory that the Lua library itself holds while it compiles and
// runs the line `times` times from memory, above what a state with the
// standard libraries starts with: its own share of a host's peak. `pause`
// is the collector's, in percent.
double libraryPeakKiB(const std::string &line, int times, int pause) {
  HeapCount count;
  lua_State *L = lua_newstate(countingAlloc, &count);
  luaL_openlibs(L);
  lua_gc(L, LUA_GCSETPAUSE, pause);
  const std::size_t start = count.now;
  count.peak = start;
  for (int i = 0; i < times; ++i)
    if (luaL_loadbuffer(L, line.data(), line.size(), line.c_str()) != 0 ||
        lua_pcall(L, 0, 0, 0) != 0)
      lua_pop(L, 1);
  lua_close(L);
  return static_cast<double>(count.peak - start) / KiB;
}

constexpr char FEW_STATEMENTS[] = "statements-10000.lua";

Figure throughput() {
  const char file[] = "statements-300000.lua";
  const std::vector<std::string> lines = statementLines(THROUGHPUT_LINES);
  writeLines(file, lines);
  writeLines(FEW_STATEMENTS, statementLines(FEW_LINES));
  static_assert(SLOW_PEER_LINES == FEW_LINES);

  const std::vector<Sample> s =
      measure({trialOf({"linerun", {LINERUN}, file}), inProcessTrial(lines),
               trialOf({"luajit -i", {STOCK_LUAJIT, "-i"}, file}),
               trialOf({"lua5.1 -i", {STOCK_LUA51, "-i"}, FEW_STATEMENTS})},
              RUNS);
  const double limit = THROUGHPUT_LINES / s[1].seconds;
  const double linerun = THROUGHPUT_LINES / s[0].seconds;
  const double luajit = THROUGHPUT_LINES / s[2].seconds;
  const double lua51 = SLOW_PEER_LINES / s[3].seconds;

  const std::string subject =
      "linerun, " + grouped(THROUGHPUT_LINES) + " lines";
  const std::string measured = rate(linerun, "lines");
  Figure figure;
  figure.rows = {
      {subject, measured, "in-process limit", rate(limit, "lines"),
       linerun / limit, AT_LEAST_0_90},
      {subject, measured, "luajit -i", rate(luajit, "lines"), linerun / luajit,
       AHEAD},
      {subject, measured, "lua5.1 -i, " + grouped(SLOW_PEER_LINES) + " lines",
       rate(lua51, "lines"), linerun / lua51, AHEAD},
  };
  figure.verdict =
      format("%s: %.2f of the in-process limit, %.1f times luajit -i and "
             "%.0f times lua5.1 -i",
             allMet(figure.rows) ? "goal met" : "goal missed", linerun / limit,
             linerun / luajit, linerun / lua51);
  // A peer that even the library, working from memory, cannot keep up with
  // is ahead for the library's sake.
  const std::pair<const char *, double> peers[] = {{"luajit -i", luajit},
                                                   {"lua5.1 -i", lua51}};
  for (const auto &[peer, peerRate] : peers)
    if (linerun <= peerRate && limit <= peerRate)
      figure.verdict += format("; the Lua library alone, in process, runs "
                               "%.2f of the lines of %s",
                               limit / peerRate, peer);
  return figure;
}

Figure longLines() {
  struct Input {
    const char *name;
    const char *file;
    std::size_t lineLength;
    int lines;
  };
  const Input inputs[] = {
      {"one 16 MiB line", "line-16MiB.lua", 16 * MiB, 1},
      {"one 64 MiB line", "line-64MiB.lua", 64 * MiB, 1},
      {"250 lines of 64 KiB", "lines-250x64KiB.lua", 64 * KiB, 250},
      {"1,000 lines of 64 KiB", "lines-1000x64KiB.lua", 64 * KiB, 1000},
      // What linerun holds whatever the length of its lines: the base of
      // the peaks.
      {"one 64-byte line", "line-64B.lua", 64, 1},
  };
  std::vector<Command> commands;
  for (const Input &input : inputs) {
    writeLines(input.file, {assignmentLine(input.lineLength)}, input.lines);
    commands.push_back({input.name, {LINERUN}, input.file});
  }
  const std::vector<Sample> s = measure(commands, RUNS);

  const auto msPerMiB = [&](std::size_t i) {
    const double mib = static_cast<double>(inputs[i].lineLength) *
                       inputs[i].lines / static_cast<double>(MiB);
    return 1000 * s[i].seconds / mib;
  };
  const auto timeRow = [&](std::size_t large, std::size_t small) {
    return Row{inputs[large].name,
               format("%.2f ms/MiB", msPerMiB(large)),
               inputs[small].name,
               format("%.2f ms/MiB", msPerMiB(small)),
               msPerMiB(large) / msPerMiB(small),
               LINEAR};
  };
  const double baseKiB = s[4].peakKiB;
  const auto memoryRow = [&](std::size_t i) {
    const double bound =
        LINE_MEMORY_BOUND * static_cast<double>(inputs[i].lineLength) / KiB;
    const double above = s[i].peakKiB - baseKiB;
    return Row{std::string(inputs[i].name) + ", peak over base",
               memory(above),
               "4 x the line",
               memory(bound),
               above / bound,
               AT_MOST_1};
  };
  // The library's own share, from the same lines run in this process.
  const auto libraryRow = [&](std::size_t i, int pause) {
    const std::string line = assignmentLine(inputs[i].lineLength);
    const double bound =
        LINE_MEMORY_BOUND * static_cast<double>(inputs[i].lineLength) / KiB;
    const double peak = libraryPeakKiB(line, inputs[i].lines, pause);
    return Row{pause == DEFAULT_PAUSE
                   ? "  Lua library alone, in process"
                   : format("  the same, collector pause %d", pause),
               memory(peak),
               "4 x the line",
               memory(bound),
               peak / bound,
               NONE};
  };

  Figure figure;
  figure.rows = {timeRow(1, 0),
                 timeRow(3, 2),
                 memoryRow(1),
                 libraryRow(1, DEFAULT_PAUSE),
                 libraryRow(1, EAGER_PAUSE),
                 memoryRow(3),
                 libraryRow(3, DEFAULT_PAUSE),
                 libraryRow(3, EAGER_PAUSE)};
  const std::vector<Row> &r = figure.rows;
  figure.verdict =
      format("%s: time %.2f and %.2f of linear; peak %.2f and %.2f of 4 "
             "times the line",
             allMet(r) ? "goal met" : "goal missed", r[0].ratio, r[1].ratio,
             r[2].ratio, r[5].ratio);
  // A peak that the library reaches on its own is the library's; the eager
  // collector shows what of it is garbage waiting for a cycle.
  for (const std::size_t i : {std::size_t{2}, std::size_t{5}})
    if (!r[i].met() && r[i + 1].ratio > 1)
      figure.verdict += format(
          "; cause in the Lua library: on %s, run in this process, it alone "
          "holds %.2f of the bound, and %.2f once its collector no longer "
          "waits for the heap to double before a cycle",
          i == 2 ? "the 64 MiB line" : "the 64 KiB lines", r[i + 1].ratio,
          r[i + 2].ratio);
  return figure;
}

Figure steadyMemory() {
  const char file[] = "statements-1000000.lua";
  writeLines(file, statementLines(MANY_LINES));
  const std::vector<Sample> s =
      measure({{"linerun on many lines", {LINERUN}, file},
               {"linerun on few lines", {LINERUN}, FEW_STATEMENTS}},
              RUNS);
  const double ratio = s[0].peakKiB / s[1].peakKiB;
  Figure figure;
  figure.rows = {{"linerun, " + grouped(MANY_LINES) + " lines, peak",
                  memory(s[0].peakKiB), grouped(FEW_LINES) + " lines",
                  memory(s[1].peakKiB), ratio, AT_MOST_1_5}};
  figure.verdict =
      format("%s: 100 times the lines peak at %.2f times the memory",
             allMet(figure.rows) ? "goal met" : "goal missed", ratio);
  return figure;
}

// The same loop in the stock lua5.1 around either sine, after loading the
// module in both, so that only the function called differs.
Command sineLoop(const char *name, const char *function) {
  const std::string moduleDir =
      std::filesystem::path(MODULE_FILE).parent_path().string();
  const std::string loop =
      format("require 'mylib' local sin = %s local sum = 0 "
             "for i = 1, %d do sum = sum + sin(i) end "
             "io.write(string.format('%%.17g', sum))",
             function, SIN_CALLS);
  return {name,
          {STOCK_LUA51, "-e", loop},
          "/dev/null",
          {{"LUA_CPATH", moduleDir + "/?.so"}}};
}

Figure sine() {
  const std::vector<Command> commands = {sineLoop("mylib.sin", "mylib.sin"),
                                         sineLoop("math.sin", "math.sin")};
  if (outputOf(commands[0]) != outputOf(commands[1]))
    throw std::runtime_error("mylib.sin and math.sin summed up differently");
  const std::vector<Sample> s = measure(commands, RUNS);
  const double mylib = SIN_CALLS / s[0].seconds;
  const double math = SIN_CALLS / s[1].seconds;
  Figure figure;
  figure.rows = {{"mylib.sin", rate(mylib, "calls"), "math.sin",
                  rate(math, "calls"), mylib / math, AT_LEAST_0_95}};
  figure.verdict =
      format("%s: mylib.sin makes %.2f of the calls of math.sin",
             allMet(figure.rows) ? "goal met" : "goal missed", mylib / math);
  return figure;
}

Figure startup() {
  writeLines("C:/Dorvale/workspace/widthHeight.lua",
             {"width = 640\n", "height = 480\n"});
  const std::vector<Command> commands = {
      {"sizeprobe", {SIZEPROBE}},
      {"lua5.1 -e",
       {STOCK_LUA51, "-e",
        "dofile('C:/Dorvale/workspace/widthHeight.lua') "
        "io.write(string.format('width is %d\\n\\nheight is %d', "
        "width, height))"}}};
  if (outputOf(commands[0]) != outputOf(commands[1]))
    throw std::runtime_error("sizeprobe and lua5.1 -e printed differently");
  const std::vector<Sample> s = measure(commands, STARTUP_RUNS);
  const double ratio = s[0].seconds / s[1].seconds;
  Figure figure;
  figure.rows = {{"sizeprobe", format("%.2f ms", 1000 * s[0].seconds),
                  "lua5.1 -e, same script",
                  format("%.2f ms", 1000 * s[1].seconds), ratio, AT_MOST_1}};
  figure.verdict =
      format("%s: sizeprobe takes %.2f of the time of lua5.1 -e",
             allMet(figure.rows) ? "goal met" : "goal missed", ratio);
  return figure;
}

std::string cpuModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);)
    if (line.starts_with("model name"))
      return line.substr(line.find(':') + 2);
  return "unknown CPU";
}

double memoryGiB() {
  std::ifstream meminfo("/proc/meminfo");
  std::string name;
  double kib = 0;
  meminfo >> name >> kib; // MemTotal comes first
  return kib / (1024 * 1024);
}

struct Step {
  const char *title;
  Figure (*measure)();
};

constexpr Step STEPS[] = {
    {"1. linerun throughput", throughput},
    {"2. long lines", longLines},
    {"3. steady memory", steadyMemory},
    {"4. mylib.sin in lua5.1", sine},
    {"5. start-up", startup},
};

constexpr char NOTES[] =
    "base: linerun's peak on one 64-byte line. lua5.1 -i gets a shorter "
    "input: it reads\nthrough readline, a character at a time, and "
    "slows down as its history grows.";

void printTable(const std::vector<Figure> &figures) {
  cpu_set_t cpus;
  const int cpuCount = sched_getaffinity(0, sizeof cpus, &cpus) == 0
                           ? CPU_COUNT(&cpus)
                           : static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("machine: %d CPUs, %s, %.1f GiB memory\n", cpuCount,
              cpuModel().c_str(), memoryGiB());
  std::printf("whole programs: medians of %d runs after a warm-up (start-up: "
              "%d runs); in-process: Google Benchmark, median of %d\n\n",
              RUNS, STARTUP_RUNS, RUNS);
  std::vector<std::vector<std::string>> cells = {
      {"figure", "measured", "value", "peer", "value", "ratio", "goal", ""}};
  for (std::size_t f = 0; f < figures.size(); ++f)
    for (const Row &row : figures[f].rows)
      cells.push_back({&row == &figures[f].rows.front() ? STEPS[f].title : "",
                       row.subject, row.subjectValue, row.peer, row.peerValue,
                       format("%.2f", row.ratio), row.goal.text,
                       row.goal.holds == nullptr ? ""
                       : row.met()               ? "met"
                                                 : "MISSED"});
  std::vector<std::size_t> widths(cells[0].size(), 0);
  for (const auto &line : cells)
    for (std::size_t c = 0; c < line.size(); ++c)
      widths[c] = std::max(widths[c], line[c].size());
  for (const auto &line : cells) {
    std::string text;
    for (std::size_t c = 0; c < line.size(); ++c)
      text += line[c] + std::string(widths[c] - line[c].size() + 2, ' ');
    text.erase(text.find_last_not_of(' ') + 1);
    std::printf("%s\n", text.c_str());
  }
  std::printf("\n%s\n\n", NOTES);
  for (std::size_t f = 0; f < figures.size(); ++f)
    std::printf("%s: %s\n", STEPS[f].title, figures[f].verdict.c_str());
}

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (argc > 1) {
    std::fprintf(stderr, "usage: %s [--benchmark_...]\n", argv[0]);
    return 2;
  }
  try {
    std::filesystem::create_directories(std::filesystem::path(WORK_DIR) /
                                        "C:/Dorvale/workspace");
    std::filesystem::current_path(WORK_DIR);
    std::vector<Figure> figures;
    for (const Step &step : STEPS) {
      std::fprintf(stderr, "bench: measuring %s\n", step.title);
      figures.push_back(step.measure());
    }
    printTable(figures);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "bench: %s\n", e.what());
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
