// luahosts_reading: writes the guided reading, docs/reading.md, from its
// template, docs/reading.md.in, with excerpts of the real sources and the
// traces of real runs of the built hosts:
//   luahosts_reading TEMPLATE OUTPUT
// The template is Markdown in which a line that starts with "@" stands for
// what this program puts in its place (fields after the first are apart by
// " | "):
//   @source FILE NAME [calls]
//       the definition of the function or constant NAME in FILE, relative
//       to the source tree, as a C++ block; with "calls", only its lines
//       that call the Lua API (and the lines that they depend on), the rest
//       shown as "// ...";
//   @trace PROGRAM RUN [| from TEXT] [| to TEXT] [| skip NAME...]
//       the trace of a run of PROGRAM, a host or a lesson: for a host, RUN
//       is a file under examples/ that the registry gives it as its
//       example, or "-" for a host that reads nothing; for a lesson, the
//       argument of one of its registered runs, or "-" for none: from the
//       first line holding TEXT to the first line after it holding the
//       other TEXT, less the calls of the functions named by skip; the
//       first line of each function on the page carries its mark from the
//       Lua manual, and a trace that contradicts a mark stops the page;
//   @outcome PROGRAM RUN [| errors]
//       what the run wrote and how it ended, as the demo shows it but for
//       the streams that it left empty; with "errors", only its standard
//       error and its status;
//       for a host that reads a script, EXAMPLE "-" is a run without one;
//   @check PROGRAM RUN
//       what luahosts-trace --check reports of the run, on standard error,
//       and the status that it ends with, the paths of its sites in the
//       source tree given from the tree's root, so that the page does not
//       depend on where the tree lies; a run that it finds nothing in, or
//       that prints otherwise under the checks, stops the page;
//   @script HOST, lines of Lua, then @end
//       commands that put the lines where HOST reads its script, in the
//       working directory, and run it as "$bin/HOST" (the page says what
//       $bin is), then the outcome of that run.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "hosts.hpp"
#include "marks.hpp"

namespace {

constexpr char FIELD_SEPARATOR[] = " | ";
constexpr char ELISION[] = "// ...";
// luahosts-trace's option that checks each call instead of tracing it.
constexpr char CHECK_OPTION[] = "--check";

[[noreturn]] void fail(const std::string &what) {
  throw std::runtime_error(what);
}

std::vector<std::string> splitFields(const std::string &text,
                                     const std::string &separator) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(separator, start)) != std::string::npos;
       start = at + separator.size())
    fields.push_back(text.substr(start, at - start));
  fields.push_back(text.substr(start));
  return fields;
}

std::vector<std::string> words(const std::string &text) {
  std::vector<std::string> all;
  std::istringstream stream(text);
  for (std::string word; stream >> word;)
    all.push_back(word);
  return all;
}

std::string codeBlock(const std::string &language,
                      const std::vector<std::string> &lines) {
  std::string block = "```" + language + "\n";
  for (const std::string &line : lines)
    block += line + "\n";
  return block + "```\n";
}

// --- Excerpts of the sources

// Whether the line begins the definition of the function: at the left
// margin, as every definition in the sources is, naming it before its
// parameters, and not a declaration.
bool beginsDefinition(const std::string &line, const std::string &name) {
  if (line.empty() || std::isspace(static_cast<unsigned char>(line[0])) ||
      line.starts_with("//") || line.starts_with("#") || line.ends_with(";"))
    return false;
  const std::regex named("(^|[\\s*&:])" + name + "\\(");
  return std::regex_search(line, named);
}

// Whether the line begins the definition of the constant, at the left
// margin too: "constexpr char NAME[] = ...".
bool beginsConstant(const std::string &line, const std::string &name) {
  const std::regex named("^(static )?constexpr [^=(]*\\b" + name +
                         "\\b(\\[\\])? =");
  return std::regex_search(line, named);
}

std::vector<std::string> linesBetween(const std::vector<std::string> &lines,
                                      std::size_t first, std::size_t last) {
  return {lines.begin() + static_cast<std::ptrdiff_t>(first),
          lines.begin() + static_cast<std::ptrdiff_t>(last) + 1};
}

// The lines of the definition: a function's, up to the brace at the left
// margin that closes it, or a constant's, up to the semicolon that ends it.
std::vector<std::string> definitionOf(const std::string &file,
                                      const std::string &name) {
  const std::vector<std::string> lines =
      linesOf(fileContents(std::string(built::SOURCE_DIR) + "/" + file));
  for (std::size_t first = 0; first < lines.size(); ++first) {
    const bool constant = beginsConstant(lines[first], name);
    if (!constant && !beginsDefinition(lines[first], name))
      continue;
    for (std::size_t last = first; last < lines.size(); ++last)
      if (constant ? lines[last].ends_with(";") : lines[last] == "}")
        return linesBetween(lines, first, last);
    fail(file + ": the definition of " + name + " does not end");
  }
  fail(file + " defines no function " + name);
}

bool callsApi(const std::string &line) {
  static const std::regex call("\\bluaL?_\\w+\\s*\\(");
  return std::regex_search(line, call);
}

// A line that decides whether the next one runs.
bool isControl(const std::string &line) {
  static const std::regex control("^\\s*(if|else|for|while)\\b.*[^;{]$");
  return std::regex_search(line, control);
}

bool isReturn(const std::string &line) {
  static const std::regex statement("^\\s*return\\b");
  return std::regex_search(line, statement);
}

// The line that makes the state, which every call takes.
bool makesState(const std::string &line) {
  static const std::regex made("\\bL\\s*=\\s*\\w+\\(");
  return std::regex_search(line, made);
}

// A note of what is on the stack, which says what the calls did.
bool isStackNote(const std::string &line) {
  static const std::regex note("^\\s*/\\* stack:");
  return std::regex_search(line, note);
}

// The head and the closing brace, the making of the state, the API calls,
// the stack notes, the returns and what decides whether they run; every
// run of other lines becomes one elision, indented as its first line.
std::vector<std::string> apiLines(const std::vector<std::string> &lines) {
  std::vector<bool> kept(lines.size(), false);
  bool inHead = true;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    kept[i] = inHead || i + 1 == lines.size() || makesState(lines[i]) ||
              callsApi(lines[i]) || isStackNote(lines[i]) || isReturn(lines[i]);
    inHead = inHead && !lines[i].ends_with("{");
  }
  for (std::size_t i = lines.size(); i-- > 1;)
    if (kept[i] && isControl(lines[i - 1]))
      kept[i - 1] = true;
  std::vector<std::string> shown;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (kept[i])
      shown.push_back(lines[i]);
    else if (kept[i - 1])
      shown.push_back(lines[i].substr(0, lines[i].find_first_not_of(' ')) +
                      ELISION);
  return shown;
}

std::string sourceBlock(const std::vector<std::string> &arguments) {
  if (arguments.size() != 2 &&
      !(arguments.size() == 3 && arguments[2] == "calls"))
    fail("@source takes FILE FUNCTION [calls]");
  std::vector<std::string> lines = definitionOf(arguments[0], arguments[1]);
  if (arguments.size() == 3)
    lines = apiLines(lines);
  return "`" + arguments[1] + "` in `" + arguments[0] + "`:\n\n" +
         codeBlock("cpp", lines);
}

// --- Runs of the hosts

const built::Example &exampleOf(const std::string &host,
                                const std::string &name) {
  for (const built::Example &example : built::EXAMPLES) {
    const std::string file = example.file;
    const std::string suffix = "/examples/" + name;
    if (example.host == host &&
        (name == "-" ? file.empty() : file.ends_with(suffix)))
      return example;
  }
  fail("the registry gives " + host + " no example " + name);
}

// How the run of WHAT ended; a run that had to be stopped is no outcome to
// show.
RunResult finished(const Outcome &run, const std::string &what) {
  if (run.timedOut)
    fail("the run of " + what + " had to be stopped");
  return run.result;
}

// A run that the template names: a host on an example, or a lesson.
struct Run {
  std::vector<std::string> argv;
  RunOptions options;
};

Run runOf(const std::string &program, const std::string &run) {
  try {
    const built::Host &host = registeredHost(program);
    if (run == "-" && readsScript(host))
      return {{host.path}, scriptRun(host)};
    return {{host.path}, exampleRun(exampleOf(program, run))};
  } catch (const std::out_of_range &) {
  }
  try {
    // A lesson's run without an argument is "-" on the page.
    const built::Lesson &lesson =
        registeredLesson(program, run == "-" ? "" : run);
    return {lessonArgv(lesson), lessonRun(lesson)};
  } catch (const std::out_of_range &) {
    fail("the registry has no host " + program + " and no lesson " + program +
         " with the run " + run);
  }
}

// The runs that the template asks for, each made once.
class Runs {
public:
  RunResult outcome(const std::string &program, const std::string &name) {
    const std::string key = program + " " + name;
    if (const auto found = outcomes_.find(key); found != outcomes_.end())
      return found->second;
    const Run run = runOf(program, name);
    return outcomes_[key] = finished(runLuaProgram(run.argv, run.options), key);
  }

  std::vector<std::string> trace(const std::string &program,
                                 const std::string &name) {
    const std::string key = program + " " + name;
    if (const auto found = traces_.find(key); found != traces_.end())
      return found->second;
    const ScratchDir dir("reading");
    const std::string file = (dir.path() / "trace").string();
    const Run run = runOf(program, name);
    TracedRun traced = tracedRun(run.argv, file, run.options);
    if (traced.argv.front() != built::TRACER)
      fail("the reading is written only where luahosts-trace starts programs");
    traced.argv.insert(traced.argv.begin() + 1, "-m");
    const RunResult result = finished(
        runLuaProgram(traced.argv, traced.options), "the traced " + key);
    // Tracing changes nothing that the program does.
    if (result != outcome(program, name))
      fail("the traced run of " + key +
           " ended otherwise than without the tracer");
    const std::vector<std::string> lines = linesOf(fileContents(file));
    if (const std::vector<std::string> wrong = contradictedMarks(lines);
        !wrong.empty())
      fail("in the trace of " + key + ", " + wrong.front());
    return traces_[key] = lines;
  }

  // The run under luahosts-trace --check, its reports on standard error
  // with the program's own.
  RunResult checked(const std::string &program, const std::string &name) {
    const std::string key = program + " " + name;
    if (!tracerStartsPrograms())
      fail("the reading is written only where luahosts-trace starts programs");
    const Run run = runOf(program, name);
    std::vector<std::string> argv = {built::TRACER, CHECK_OPTION};
    argv.insert(argv.end(), run.argv.begin(), run.argv.end());
    RunOptions options = run.options;
    prepareTracedRun(options);
    RunResult result =
        finished(runLuaProgram(argv, options), "the checked " + key);
    // The checks change nothing that the program prints, and they are
    // shown for what they find.
    const RunResult plain = outcome(program, name);
    if (result.out != plain.out)
      fail("the checked run of " + key +
           " printed otherwise than without the checks");
    if (result.err == plain.err)
      fail("luahosts-trace --check finds nothing in " + key);
    result.err = fromSourceRoot(result.err);
    return result;
  }

private:
  // The text with each path under the source tree, the build's among them,
  // given from the tree's root.
  static std::string fromSourceRoot(std::string text) {
    const std::string root = std::string(built::SOURCE_DIR) + "/";
    for (std::size_t at; (at = text.find(root)) != std::string::npos;)
      text.erase(at, root.size());
    return text;
  }

  std::map<std::string, RunResult> outcomes_;
  std::map<std::string, std::vector<std::string>> traces_;
};

// The demo's way of showing a stream, without the newlines at its end;
// nothing for one that the program left empty.
void showStream(std::vector<std::string> &lines, const char *title,
                const std::string &text) {
  if (text.empty())
    return;
  lines.push_back(std::string("--- ") + title);
  for (const std::string &line : linesOf(text))
    lines.push_back(line);
}

std::string outcomeBlock(const RunResult &result, bool withOutput = true) {
  std::vector<std::string> lines;
  if (withOutput)
    showStream(lines, "standard output", result.out);
  showStream(lines, "standard error", result.err);
  lines.push_back("--- exit status " + std::to_string(result.status));
  return codeBlock("text", lines);
}

// The name of the function that the trace line shows.
std::string calledIn(const std::string &line) {
  const std::size_t start = line.find_first_not_of(' ');
  const std::size_t end = line.find('(', start);
  return start == std::string::npos || end == std::string::npos
             ? ""
             : line.substr(start, end - start);
}

struct Selection {
  std::string from;
  std::string to;
  std::vector<std::string> skipped;
};

Selection selectionOf(const std::vector<std::string> &fields) {
  Selection selection;
  for (std::size_t i = 1; i < fields.size(); ++i) {
    const std::string &field = fields[i];
    const std::size_t space = field.find(' ');
    const std::string kind = field.substr(0, space);
    const std::string value =
        space == std::string::npos ? "" : field.substr(space + 1);
    if (kind == "from")
      selection.from = value;
    else if (kind == "to")
      selection.to = value;
    else if (kind == "skip")
      selection.skipped = words(value);
    else
      fail("@trace knows no " + kind);
  }
  return selection;
}

std::vector<std::string> selected(const std::vector<std::string> &trace,
                                  const Selection &selection,
                                  const std::string &what) {
  auto first = trace.begin();
  if (!selection.from.empty())
    while (first != trace.end() &&
           first->find(selection.from) == std::string::npos)
      ++first;
  if (first == trace.end())
    fail("the trace of " + what + " has no line with " + selection.from);
  auto last = trace.end();
  if (!selection.to.empty()) {
    last = first;
    while (last != trace.end() && last->find(selection.to) == std::string::npos)
      ++last;
    if (last == trace.end())
      fail("the trace of " + what + " has no line with " + selection.to +
           " after " + selection.from);
    ++last;
  }
  std::vector<std::string> lines;
  for (auto line = first; line != last; ++line)
    if (std::find(selection.skipped.begin(), selection.skipped.end(),
                  calledIn(*line)) == selection.skipped.end())
      lines.push_back(*line);
  if (lines.empty())
    fail("nothing is left of the trace of " + what);
  return lines;
}

// The lines with the mark only on the first line of each function on the
// page, `marked` holding the functions whose mark the page has shown.
std::vector<std::string> marksOnce(const std::vector<std::string> &lines,
                                   std::set<std::string> &marked) {
  std::vector<std::string> shown;
  for (const std::string &line : lines)
    shown.push_back(markOf(line).empty() || marked.insert(calledIn(line)).second
                        ? line
                        : withoutMark(line));
  return shown;
}

std::string traceBlock(Runs &runs, const std::vector<std::string> &fields,
                       std::set<std::string> &marked) {
  const std::vector<std::string> run = words(fields[0]);
  if (run.size() != 2)
    fail("@trace takes HOST EXAMPLE and then its selection");
  const std::vector<std::string> trace = runs.trace(run[0], run[1]);
  return codeBlock(
      "text",
      marksOnce(selected(trace, selectionOf(fields), fields[0]), marked));
}

std::string outcomeBlock(Runs &runs, const std::vector<std::string> &fields) {
  const std::vector<std::string> run = words(fields[0]);
  const bool errorsOnly = fields.size() == 2 && fields[1] == "errors";
  if (run.size() != 2 || (fields.size() != 1 && !errorsOnly))
    fail("@outcome takes PROGRAM RUN [| errors]");
  return outcomeBlock(runs.outcome(run[0], run[1]), !errorsOnly);
}

std::string checkBlock(Runs &runs, const std::vector<std::string> &fields) {
  const std::vector<std::string> run = words(fields[0]);
  if (run.size() != 2 || fields.size() != 1)
    fail("@check takes PROGRAM RUN");
  return outcomeBlock(runs.checked(run[0], run[1]), false);
}

// Where the reader's own script goes, the commands that put it there and
// run the host from the build tree, and what the run gave.
std::string scriptBlock(const std::string &hostName,
                        const std::vector<std::string> &script) {
  const built::Host &host = registeredHost(hostName);
  if (!readsScript(host))
    fail("@script: " + hostName + " reads no script");
  std::string text;
  for (const std::string &line : script)
    text += line + "\n";
  RunOptions options = scriptRun(host);
  options.files[scriptPath(host)] = text;
  const RunResult result =
      finished(runLuaProgram({host.path}, options), hostName + " on @script");
  const std::string dir = built::SCRIPT_DIR;
  std::vector<std::string> commands = {"mkdir -p " + dir,
                                       "cat >" + scriptPath(host) + " <<'EOF'"};
  commands.insert(commands.end(), script.begin(), script.end());
  commands.push_back("EOF");
  commands.push_back("\"$bin/" + hostName + "\"");
  return codeBlock("sh", commands) + "\n" + outcomeBlock(result);
}

// --- The template

class Template {
public:
  explicit Template(const std::string &path)
      : lines_{linesOf(fileContents(path))} {}

  std::string expand() {
    std::string page;
    while (next_ < lines_.size()) {
      const std::string line = lines_[next_++];
      if (!line.starts_with("@")) {
        page += line + "\n";
        continue;
      }
      // Blocks that follow each other stay apart.
      if (page.ends_with("```\n"))
        page += "\n";
      page += directive(line.substr(1));
    }
    return page;
  }

private:
  std::string directive(const std::string &text) {
    const std::size_t space = text.find(' ');
    const std::string name = text.substr(0, space);
    const std::string rest =
        space == std::string::npos ? "" : text.substr(space + 1);
    if (name == "source")
      return sourceBlock(words(rest));
    const std::vector<std::string> fields = splitFields(rest, FIELD_SEPARATOR);
    if (name == "trace")
      return traceBlock(runs_, fields, marked_);
    if (name == "outcome")
      return outcomeBlock(runs_, fields);
    if (name == "check")
      return checkBlock(runs_, fields);
    if (name == "script")
      return scriptBlock(rest, scriptLines());
    fail("no directive @" + name);
  }

  std::vector<std::string> scriptLines() {
    std::vector<std::string> script;
    while (next_ < lines_.size() && lines_[next_] != "@end")
      script.push_back(lines_[next_++]);
    if (next_ == lines_.size())
      fail("@script without @end");
    ++next_;
    return script;
  }

  std::vector<std::string> lines_;
  std::size_t next_ = 0;
  Runs runs_;
  std::set<std::string> marked_;
};

} // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: luahosts_reading TEMPLATE OUTPUT\n");
    return 2;
  }
  try {
    writeFile(argv[2], Template(argv[1]).expand());
  } catch (const std::exception &e) {
    std::fprintf(stderr, "luahosts_reading: %s\n", e.what());
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
