// What the tracer of the C API costs: linerun traced into a file against
// linerun plain, what the tracer adds to each call of a program that makes
// a known number of them, against the same program plain, and linerun
// under the tracer's checks against linerun plain.
#include "figures.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "hosts.hpp"
#include "inputs.hpp"
#include "measure.hpp"

namespace {

namespace fs = std::filesystem;

// The calls of the C API that api_calls makes, a multiple of ten.
constexpr Input<int> CALLS{10'000'000, 10'000};
// The most that the tracer may add to a call.
constexpr double GOAL_NS_PER_CALL = 200;

// The file that every traced run writes its trace to, which the tracer
// empties first: the disk of the largest trace, and none once the figure
// is done.
class TraceFile {
public:
  TraceFile() : path_{(fs::path(WORK_DIR) / "trace.txt").string()} {
    fs::create_directories(WORK_DIR);
  }
  ~TraceFile() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  TraceFile(const TraceFile &) = delete;
  TraceFile &operator=(const TraceFile &) = delete;

  const std::string &path() const { return path_; }

  // Counted as the file is read: a trace can be far larger than what the
  // bench should hold.
  long lines() const {
    const auto close = [](std::FILE *file) { std::fclose(file); };
    const std::unique_ptr<std::FILE, decltype(close)> file{
        std::fopen(path_.c_str(), "rb"), close};
    if (file == nullptr)
      throw std::runtime_error("cannot read " + path_);
    long count = 0;
    std::vector<char> buffer(64 * 1024);
    std::size_t read = 0;
    while ((read = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0)
      count += std::count(buffer.begin(), buffer.begin() + read, '\n');
    if (std::ferror(file.get()) != 0)
      throw std::runtime_error("cannot read " + path_);
    return count;
  }

private:
  std::string path_;
};

// The program run under the tracer, its trace into the file.
Program traced(std::string name, const Program &program,
               const TraceFile &trace) {
  TracedRun run = tracedRun(program.argv, trace.path(), program.options);
  return {std::move(name), std::move(run.argv), std::move(run.options)};
}

// The program run under luahosts-trace --check, its reports, if any, into
// the file.
Program checked(std::string name, const Program &program,
                const TraceFile &reports) {
  TracedRun run =
      tracedRun(program.argv, reports.path(), program.options, true);
  return {std::move(name), std::move(run.argv), std::move(run.options)};
}

// Where the tracer is not built, its figures, which say so and have no
// rows; none where it is.
std::optional<Figure> withoutTracer() {
  if (*built::TRACER != '\0')
    return std::nullopt;
  Figure figure;
  figure.verdict = "the tracer is built only for Linux, whose dynamic linker "
                   "has the audit interface that it works through";
  return figure;
}

} // namespace

Figure tracedLinerun(const Plan &plan) {
  if (std::optional<Figure> skipped = withoutTracer())
    return *skipped;
  const int lines = plan.input(THROUGHPUT_LINES);
  const TraceFile trace;
  // Linked shared even in a build that links LuaJIT into its programs: the
  // tracer sees only the calls that go into the shared library.
  const Program plain = linerunOn("linerun, plain", statementsFile(lines),
                                  built::RUNTIME, "shared");
  const Program tracedLinerun = traced(
      "linerun traced into a file, " + grouped(lines) + " lines", plain, trace);
  requireSameOutput(tracedLinerun, plain);
  const long traceLines = trace.lines();
  const Pair pair{timed(tracedLinerun), timed(plain)};
  const Comparison compared = compare(
      measure({pair}, plan.schedule(DEFAULT_SCHEDULE)), pair, timeRatio);
  Figure figure;
  figure.rows = {{tracedLinerun.name, duration(compared.subject.seconds),
                  plain.name, duration(compared.peer.seconds), compared.ratio,
                  AT_MOST_2}};
  figure.verdict =
      format("traced into a file, linerun takes %.2f times its time plain "
             "(bench/README.md, figure 7); the trace has %s lines, %.1f to "
             "a line run",
             compared.ratio.median, grouped(traceLines).c_str(),
             static_cast<double>(traceLines) / lines);
  return figure;
}

Figure tracedCalls(const Plan &plan) {
  if (std::optional<Figure> skipped = withoutTracer())
    return *skipped;
  const int calls = plan.input(CALLS);
  const TraceFile trace;
  const Program plain{"api_calls, plain", {API_CALLS, std::to_string(calls)}};
  const Program tracedCalls =
      traced(grouped(calls) + " API calls, traced", plain, trace);
  requireSameOutput(tracedCalls, plain);
  const long traceLines = trace.lines();
  const Pair pair{timed(tracedCalls), timed(plain)};
  const Measured measured = measure({pair}, plan.schedule(LONG_RUN_SCHEDULE));
  const Comparison slowdown = compare(measured, pair, timeRatio);
  // What the tracer adds to each call, against the most that it may add.
  const Comparison added = compare(
      measured, pair, [calls](const Sample &withTracer, const Sample &without) {
        const double ns = 1e9 * (withTracer.seconds - without.seconds) / calls;
        return ns / GOAL_NS_PER_CALL;
      });
  const double addedNs = added.ratio.median * GOAL_NS_PER_CALL;
  Figure figure;
  figure.rows = {
      {tracedCalls.name, duration(slowdown.subject.seconds), "the same, plain",
       duration(slowdown.peer.seconds), slowdown.ratio, NONE},
      {"  added to each call", format("%.0f ns", addedNs), "the goal's most",
       format("%.0f ns", GOAL_NS_PER_CALL), added.ratio, AT_MOST_1}};
  figure.verdict =
      format("the tracer adds %.0f ns to each call, where the goal is at "
             "most %.0f ns (bench/README.md, figure 8)",
             addedNs, GOAL_NS_PER_CALL);
  figure.note =
      format("the trace of the %s API calls has %s lines%s",
             grouped(calls).c_str(), grouped(traceLines).c_str(),
             traceLines == calls ? ", one a call."
                                 : ": not one a call, and the time per call is "
                                   "in doubt.");
  return figure;
}

Figure checkedLinerun(const Plan &plan) {
  if (std::optional<Figure> skipped = withoutTracer())
    return *skipped;
  const int lines = plan.input(THROUGHPUT_LINES);
  // Linked shared, as under figure 7's trace: the checks see only the calls
  // that go into the shared library.
  const Program plain = linerunOn("linerun, plain", statementsFile(lines),
                                  built::RUNTIME, "shared");
  const TraceFile reports;
  const Program checkedLinerun = checked(
      "linerun under --check, " + grouped(lines) + " lines", plain, reports);
  // linerun keeps the rules of the C API: the checks find nothing, and a
  // run that finds nothing writes what the plain run writes, the errors of
  // its failing lines and nothing more, and no report. A report would be
  // time spent on something other than the checks.
  requireSameStreams(checkedLinerun, plain);
  if (reports.lines() != 0)
    throw std::runtime_error(checkedLinerun.name + " reported a misuse in " +
                             reports.path());
  const Pair pair{timed(checkedLinerun), timed(plain)};
  const Comparison compared = compare(
      measure({pair}, plan.schedule(DEFAULT_SCHEDULE)), pair, timeRatio);
  Figure figure;
  figure.rows = {{checkedLinerun.name, duration(compared.subject.seconds),
                  plain.name, duration(compared.peer.seconds), compared.ratio,
                  AT_MOST_3}};
  figure.verdict =
      format("under --check, linerun takes %.2f times its time plain, and "
             "reports nothing (bench/README.md, figure 9)",
             compared.ratio.median);
  return figure;
}
