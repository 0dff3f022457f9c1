/*
 * Runs a program with the tracer attached and turns the trace it leaves into lines that a test can
 * compare. runTraced gives the trace a file in a scratch directory and hands back its text;
 * callsOf, withoutProcess and callPart strip a trace down to what a test asks about, and
 * holdsInOrder looks for expected lines in it. manualMarks reads the marks out of the Lua manual's
 * HTML, and withMark puts them into a line to predict what -m writes. The marks and the answer of
 * errorsStopAtTheTracer are worked out once and kept in function statics.
 */
#include "traces.hpp"

#include <algorithm>
#include <cstdlib>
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
  // -s and -n take the element after them as their value, so the loop steps over it with ++i. A -s
  // at the very end has no value, falls through to the last branch and fails the test.
  for (std::size_t i = 0; i < tracerOptions.size(); i++) {
    const std::string &option = tracerOptions[i];
    if (option == "-m")
      options.env.emplace_back(TRACE_MARKS_VARIABLE, MARKS_SHOWN);
    else if (option == "-s" && i + 1 < tracerOptions.size())
      options.env.emplace_back(TRACE_STRINGS_VARIABLE, tracerOptions[++i]);
    else if (option == "-n" && i + 1 < tracerOptions.size())
      options.env.emplace_back(TRACE_SLOTS_VARIABLE, tracerOptions[++i]);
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
  // Where the tracer starts the program, argv[0] is the tracer, so its options go in at index 1,
  // before the program's path. Elsewhere they become environment variables.
  if (tracerStartsPrograms())
    traced.argv.insert(traced.argv.begin() + 1, tracerOptions.begin(),
                       tracerOptions.end());
  else
    asVariables(tracerOptions, traced.options);
  const RunResult run = runProgram(traced.argv, traced.options);
  // A run that wrote no trace file gives an empty trace rather than an error, so a test that
  // expects lines has to look for them.
  return {run, fs::exists(file) ? fileContents(file) : ""};
}

testing::AssertionResult holdsInOrder(const std::vector<std::string> &lines,
                                      const std::vector<std::string> &wanted) {
  // One greedy pass: {a, b, a} holds {a, a}, at the first and third lines, but not {b, b}, because
  // the search goes on after each match and a line is not used twice.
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

namespace {

// The text of a piece of HTML as a reader sees it: its tags removed, its
// entities decoded; one that stands for no printable ASCII character fails
// the test.
std::string readerText(std::string_view html) {
  std::string text;
  for (std::size_t i = 0; i < html.size(); i++) {
    if (html[i] == '<') {
      i = std::min(html.find('>', i), html.size());
      continue;
    }
    if (html[i] != '&') {
      text += html[i];
      continue;
    }
    // An entity without its semicolon runs to the end of the text. For the entity #124, atoi below
    // reads 124 after the #, which is the character |.
    const std::size_t end = std::min(html.find(';', i), html.size());
    const std::string entity(html.substr(i + 1, end - i - 1));
    i = end;
    static const std::map<std::string, std::string> NAMED = {
        {"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}};
    if (const auto named = NAMED.find(entity); named != NAMED.end()) {
      text += named->second;
      continue;
    }
    const int code =
        entity.starts_with('#') ? std::atoi(entity.c_str() + 1) : 0;
    if (code >= ' ' && code <= '~')
      text += static_cast<char>(code);
    else
      ADD_FAILURE() << "an entity of no printable ASCII character: " << entity
                    << " in " << html;
  }
  return text;
}

} // namespace

const Marks &manualMarks() {
  static const Marks marks = [] {
    constexpr std::string_view HEADING = "<hr><h3><a name=\"";
    constexpr std::string_view SPAN = "<span class=\"apii\">";
    const std::string html = fileContents(built::LUA_MANUAL);
    Marks read;
    for (std::size_t at = html.find(HEADING); at != std::string::npos;
         at = html.find(HEADING, at + 1)) {
      const std::string_view after = std::string_view(html).substr(at);
      const std::size_t end = after.find('"', HEADING.size());
      const std::string name(
          after.substr(HEADING.size(), end - HEADING.size()));
      const std::string rest = "\"><code>" + name + "</code></a></h3><p>";
      // The npos test has to come first, since substr(npos) throws. A heading that is not followed
      // by its own name in code and then a paragraph is passed over.
      if (end == std::string::npos || !after.substr(end).starts_with(rest))
        continue;
      const std::string_view text = after.substr(end + rest.size());
      const std::size_t span = text.find_first_not_of(" \t\r\n");
      if (span == std::string::npos || !text.substr(span).starts_with(SPAN))
        continue;
      const std::string_view mark = text.substr(span + SPAN.size());
      read[name] = readerText(mark.substr(0, mark.find("</span>")));
    }
    return read;
  }();
  return marks;
}

std::string withMark(const std::string &line) {
  const std::string call = withoutProcess(line);
  const std::size_t start = call.find_first_not_of(' ');
  const std::size_t open = call.find('(');
  if (start == std::string::npos || open == std::string::npos || open < start)
    return line;
  const auto mark = manualMarks().find(call.substr(start, open - start));
  if (mark == manualMarks().end())
    return line;
  std::size_t end = call.size();
  for (const char *after :
       {"  /* ", " raises an error, does not return", " did not return: "})
    end = std::min(end, call.find(after, open));
  // withoutProcess takes characters off the front alone, so the difference in length turns an
  // offset in call into one in line. For "[12] lua_gettop(L) = 1" followed by its stack, end is
  // 17, the prefix is 5 long, and the mark goes in at 22, after the result.
  const std::size_t at = line.size() - call.size() + end;
  return line.substr(0, at) + "  " + mark->second + line.substr(at);
}
