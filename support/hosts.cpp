/*
 * Turns the build's tables of hosts, variants, examples and lessons into command lines and run
 * options, and runs programs that embed Lua. A lookup scans its table in order and gives the first
 * match. The options for an example start from those of its host, gain the module path and the
 * example's text, and may pass through tracedRun before runLuaProgram hands them to runProcess.
 * The remaining functions compose the text of error lines and search paths.
 */
#include "hosts.hpp"

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <stdexcept>

#include "shared_dir.hpp"

const built::Host &registeredHost(std::string_view name) {
  for (const built::Host &host : built::HOSTS)
    if (host.name == name)
      return host;
  throw std::out_of_range("no registered host " + std::string(name));
}

std::string hostOn(std::string_view name, std::string_view runtime,
                   std::string_view linking) {
  // The build's own runtime, with no linking asked for or the build's own, is the registered host
  // itself; other combinations are looked for among the variants.
  if (runtime == built::RUNTIME &&
      (linking.empty() || linking == built::LINKING))
    return registeredHost(name).path;
  // A variant on another runtime is linked as the build links that one.
  for (const built::Variant &variant : built::VARIANTS)
    if (variant.host == name && variant.runtime == runtime &&
        (linking.empty() ? runtime != built::RUNTIME
                         : variant.linking == linking))
      return variant.path;
  throw std::out_of_range("no " + std::string(name) + " on " +
                          std::string(runtime) + " linked " +
                          std::string(linking.empty() ? "as built" : linking));
}

// The two parts are joined with nothing between them, so SCRIPT_DIR must end with its own
// separator.
std::string scriptPath(const built::Host &host) {
  return std::string(built::SCRIPT_DIR) + host.script;
}

std::optional<std::string> foreignScriptDir() {
  const std::optional<std::filesystem::path> shared =
      sharedDirOf(built::SCRIPT_DIR);
  if (shared && isForeign(*shared))
    return shared->string();
  return std::nullopt;
}

namespace {

void dropLinkedInNotice(const std::string &program, const RunOptions &options,
                        std::string &err) {
  if (built::LAUNCHER_KIND != std::string_view("auditor") || !options.launched)
    return;
  // The match is on the exact text, newline included, with the program named as in argv[0]; only
  // the first occurrence is erased.
  const std::string notice = NOTICE_PREFIX + program + LINKED_IN + "\n";
  if (const std::size_t at = err.find(notice); at != std::string::npos)
    err.erase(at, notice.size());
}

} // namespace

Outcome runLuaProgram(const std::vector<std::string> &argv,
                      RunOptions options) {
  // Unsetting drops only inherited values: runProcess adds those of options.env afterwards, so a
  // LUA_CPATH set there still reaches the program.
  options.unset.insert(options.unset.end(), std::begin(LUA_VARIABLES),
                       std::end(LUA_VARIABLES));
  Outcome outcome = runProcess(argv, options);
  outcome.result.out = textWritten(outcome.result.out);
  outcome.result.err = textWritten(outcome.result.err);
  // This comes after textWritten because the notice is composed with a plain "\n", which a Windows
  // text stream would have written as "\r\n".
  dropLinkedInNotice(argv[0], options, outcome.result.err);
  return outcome;
}

RunOptions scriptRun(const built::Host &host) {
  RunOptions options;
  if (readsScript(host))
    options.directories = {built::SCRIPT_DIR};
  return options;
}

const built::Example *firstExampleOf(std::string_view host) {
  for (const built::Example &example : built::EXAMPLES)
    if (example.host == host)
      return &example;
  return nullptr;
}

RunOptions exampleRun(const built::Example &example) {
  const built::Host &host = registeredHost(example.host);
  RunOptions options = scriptRun(host);
  // ";;" keeps the default path after ours.
  options.env = {{"LUA_CPATH", moduleCpath() + ";;"}};
  // An example without a file still gets the module path, but no script and no input.
  if (*example.file == '\0')
    return options;
  if (host.readsInput)
    options.input = fileContents(example.file);
  else
    options.files[scriptPath(host)] = fileContents(example.file);
  return options;
}

const built::Lesson &registeredLesson(const std::string &name,
                                      const std::string &argument) {
  for (const built::Lesson &lesson : built::LESSONS)
    if (lesson.name == name && lesson.argument == argument)
      return lesson;
  throw std::out_of_range("no registered lesson " + name + " run with \"" +
                          argument + "\"");
}

std::vector<std::string> lessonArgv(const built::Lesson &lesson) {
  std::vector<std::string> argv = {lesson.path};
  // An empty argument is left out, not passed as an empty string, so the program sees no argument
  // at all.
  if (*lesson.argument != '\0')
    argv.emplace_back(lesson.argument);
  return argv;
}

RunOptions lessonRun(const built::Lesson &) {
  return {};
}

void prepareTracedRun(RunOptions &options) {
  // LeakSanitizer's check at the exit of a LuaJIT host that ends through
  // the panic handler crashes in its own thread when an auditor is loaded;
  // the program's own output is not in question, and its leaks are looked
  // for in the runs without the tracer.
  if (constexpr std::string_view runtimes = built::SANITIZER_RUNTIMES;
      !runtimes.empty() && built::RUNTIME == std::string_view("luajit")) {
    const char *asan = std::getenv("ASAN_OPTIONS");
    // The inherited options are copied in because an entry in env replaces the whole variable.
    // Ours goes last, as the sanitizers let a later setting override an earlier one; with nothing
    // inherited the value is just ":detect_leaks=0".
    options.env.emplace_back("ASAN_OPTIONS",
                             std::string(asan != nullptr ? asan : "") +
                                 ":detect_leaks=0");
  }
}

bool tracerStartsPrograms() {
  return *built::LAUNCHER_KIND == '\0' ||
         built::LAUNCHER_KIND == std::string_view("checker") ||
         built::LAUNCHER_KIND == std::string_view("auditor");
}

TracedRun tracedRun(const std::vector<std::string> &argv,
                    const std::string &traceFile, RunOptions options,
                    bool checking) {
  prepareTracedRun(options);
  if (tracerStartsPrograms()) {
    std::vector<std::string> traced = {built::TRACER, "-o", traceFile};
    // Inserted right after the tracer's path, ahead of "-o", so that it is read as the tracer's
    // option and not as an argument of the program.
    if (checking)
      traced.insert(traced.begin() + 1, "--check");
    traced.insert(traced.end(), argv.begin(), argv.end());
    return {traced, options};
  }
  options.env.emplace_back("LD_AUDIT", built::AUDITOR);
  options.env.emplace_back(TRACE_FILE_VARIABLE, traceFile);
  if (checking)
    options.env.emplace_back(TRACE_CHECK_VARIABLE, CHECKS_ON);
  return {argv, options};
}

std::string asCString(const std::string &bytes) {
  // Without a zero byte, find gives npos and substr keeps the whole string.
  return bytes.substr(0, bytes.find('\0'));
}

std::string panicLine(const std::string &message) {
  return "PANIC: unprotected error in call to Lua API (" + asCString(message) +
         ")\n";
}

std::string writeErrorLine(const std::string &host, const std::string &reason) {
  return host + ": write error" + (reason.empty() ? "" : ": " + reason) + "\n";
}

std::string readErrorLine(const std::string &host, const std::string &reason) {
  return host + ": error reading standard input: " + reason + "\n";
}

std::string cpathFor(const std::filesystem::path &module) {
  // The module's file name gives way to the "?" that the package library replaces with the module
  // name: "build/mylib.so" becomes "build/?.so".
  return (module.parent_path() / "?")
      .replace_extension(module.extension())
      .string();
}

std::string moduleCpath() {
  return cpathFor(built::MODULE_FILE);
}

EnvVars stockLuaEnv(const std::string &cpath) {
  EnvVars env;
  // An empty path leaves the variable out, since setting it to nothing would replace the
  // interpreter's default path with an empty one.
  if (!cpath.empty())
    env.emplace_back("LUA_CPATH", cpath);
  if (constexpr std::string_view runtimes = built::SANITIZER_RUNTIMES;
      !runtimes.empty())
    env.emplace_back("LD_PRELOAD", runtimes);
  return env;
}
