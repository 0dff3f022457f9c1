#include "traces.hpp"

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string_view>
#include <utility>

namespace fs = std::filesystem;

std::optional<std::string> withoutTracer() {
  if (*built::TRACER == '\0')
    return "the tracer is built only for Linux, whose dynamic linker has the "
           "audit interface that it works through";
  if (underChecker())
    return "the tracer starts the program outside the checker, and under "
           "valgrind, whose allocator replaces that of the auditor's own C "
           "library too, the auditor fails";
  return std::nullopt;
}

bool hostsLinkTheLibrary() {
  return built::LINKING == std::string_view("static");
}

namespace {

// The variables that stand for the tracer's options where its auditor is
// given to the program without it.
void asVariables(const std::vector<std::string> &tracerOptions,
                 RunOptions &options) {
  for (std::size_t i = 0; i + 1 < tracerOptions.size(); i += 2) {
    const std::string &option = tracerOptions[i];
    if (option == "-s")
      options.env.emplace_back(TRACE_STRINGS_VARIABLE, tracerOptions[i + 1]);
    else if (option == "-n")
      options.env.emplace_back(TRACE_SLOTS_VARIABLE, tracerOptions[i + 1]);
    else
      ADD_FAILURE() << option << " has no variable of its own";
  }
}

} // namespace

Traced runTraced(const std::vector<std::string> &argv, RunOptions options,
                 const std::vector<std::string> &tracerOptions) {
  const ScratchDir dir("luahosts-trace");
  const std::string file = (dir.path() / "trace").string();
  TracedRun traced = tracedRun(argv, file, std::move(options));
  if (tracerStartsPrograms())
    traced.argv.insert(traced.argv.begin() + 1, tracerOptions.begin(),
                       tracerOptions.end());
  else
    asVariables(tracerOptions, traced.options);
  const RunResult run = runProgram(traced.argv, traced.options);
  return {run, fs::exists(file) ? fileContents(file) : ""};
}

testing::AssertionResult holdsInOrder(const std::vector<std::string> &lines,
                                      const std::vector<std::string> &wanted) {
  auto at = lines.begin();
  for (const std::string &line : wanted) {
    at = std::find(at, lines.end(), line);
    if (at == lines.end())
      return testing::AssertionFailure() << "no line \"" << line << "\" "
                                         << "where expected";
    ++at;
  }
  return testing::AssertionSuccess();
}

bool isNotice(const std::string &line, const char *what) {
  return line.starts_with(NOTICE_PREFIX) && line.ends_with(what);
}

std::string withoutProcess(const std::string &line) {
  static const std::regex process(R"(^\[[0-9]+\] )");
  return std::regex_replace(line, process, "");
}

std::vector<std::string> callsOf(const std::string &trace) {
  std::vector<std::string> lines = linesOf(trace);
  std::erase_if(lines, [](const std::string &line) {
    return withoutProcess(line).starts_with(NOTICE_PREFIX);
  });
  return lines;
}

std::string callPart(const std::string &line) {
  const std::size_t stack = line.find("  /* ");
  return stack == std::string::npos ? line : line.substr(0, stack);
}

std::vector<std::string> callParts(const std::vector<std::string> &lines) {
  std::vector<std::string> parts;
  for (const std::string &line : lines)
    parts.push_back(callPart(line));
  return parts;
}

const char *errorsStopAtTheTracer() {
  static const bool stop = [] {
    const Traced traced = runTraced({hostPath("slotview")});
    return traced.trace.find("whose errors cannot unwind through the tracer") !=
           std::string::npos;
  }();
  return stop ? "LuaJIT's errors cannot unwind through the tracer on this "
                "CPU, as the trace says when a program starts"
              : nullptr;
}
