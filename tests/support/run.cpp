/*
 * Prepares and runs the programs under test, and finds out from the stock interpreter what they
 * should report. A probe is a small Lua script run with the stream in question, and its outcome is
 * turned into the error line expected of a host. Those runs go through runProgram, which tries
 * once more after a failure typical of Wine and records a timeout as a test failure. The launcher
 * checks tell which expectations hold under the build's launcher.
 */
#include "run.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <gtest/gtest.h>

void PrintTo(const RunResult &result, std::ostream *os) {
  *os << "{status " << result.status << ", out ";
  // gtest's printer quotes the text and escapes control characters, so that stray newlines show in
  // a failure message.
  testing::internal::UniversalPrint(result.out, os);
  *os << ", err ";
  testing::internal::UniversalPrint(result.err, os);
  *os << "}";
}

void PrintTo(const ElfTarget &target, std::ostream *os) {
  *os << "{class " << target.elfClass << ", byte order " << target.byteOrder
      << ", machine " << target.machine << "}";
}

void built::PrintTo(const Example &example, std::ostream *os) {
  *os << example.host << ": " << example.title;
}

void built::PrintTo(const Lesson &lesson, std::ostream *os) {
  *os << lesson.name;
  if (*lesson.argument != '\0')
    *os << " " << lesson.argument;
}

// A host without an example throws instead of giving null, so callers can use the reference
// unchecked.
const built::Example &firstExample(const built::Host &host) {
  if (const built::Example *example = firstExampleOf(host.name))
    return *example;
  throw std::logic_error(std::string("no example for ") + host.name);
}

RunOptions exampleWith(const built::Example &example,
                       const std::string &firstLines) {
  RunOptions options = exampleRun(example);
  const built::Host &host = registeredHost(example.host);
  // A reference into options, so the assignment below changes the run itself. Nothing is put
  // between the two texts: firstLines must bring its own final newline.
  std::string &text =
      host.readsInput ? options.input : options.files[scriptPath(host)];
  text = firstLines + text;
  return options;
}

std::string testName(const built::Example &example) {
  std::string name = std::string(example.host) + "_";
  // Every character that is no letter or digit is dropped and the next one kept is made a capital:
  // "print a sum" becomes "PrintASum". Titles that differ only in punctuation therefore get the
  // same name.
  bool wordStart = true;
  for (const char c : std::string(example.title)) {
    const bool letter = std::isalnum(static_cast<unsigned char>(c)) != 0;
    if (letter)
      name += wordStart ? static_cast<char>(std::toupper(c)) : c;
    wordStart = !letter;
  }
  return name;
}

std::optional<std::string> withoutScriptDir() {
  const std::optional<std::string> dir = foreignScriptDir();
  if (!dir)
    return std::nullopt;
  return *dir + " is there and was not made by the suite: it is left " +
         "untouched, and the tests that need " + built::SCRIPT_DIR +
         " do not run";
}

// None means that the tests may run; a host that reads no script does not depend on the directory
// at all.
std::optional<std::string> withoutScriptDir(const built::Host &host) {
  if (!readsScript(host))
    return std::nullopt;
  return withoutScriptDir();
}

namespace {

// ERROR_INTERNAL_ERROR, with which Wine's CreateProcess now and then fails.
constexpr int WINE_INTERNAL_ERROR = 1359;

// The run, or none when it failed as under Wine a program now and then
// fails for no known cause: it did not start, or it ended with status 1
// having written nothing at all.
std::optional<Outcome> unlessWineFailed(const std::vector<std::string> &argv,
                                        const RunOptions &options) {
  try {
    Outcome outcome = runLuaProgram(argv, options);
    // Outside Wine this result stands, since a silent status 1 may be the program's real answer.
    if (underWine() && outcome.result == RunResult{"", "", 1})
      return std::nullopt;
    return outcome;
  } catch (const std::system_error &error) {
    // Only this one error is taken for Wine's; any other failure to start reaches the caller.
    if (underWine() && error.code().value() == WINE_INTERNAL_ERROR)
      return std::nullopt;
    throw;
  }
}

} // namespace

RunResult runProgram(const std::vector<std::string> &argv,
                     const RunOptions &options) {
  std::optional<Outcome> run = unlessWineFailed(argv, options);
  if (!run) {
    std::printf("note: %s failed to start, or ended with status 1 and wrote "
                "nothing, as under Wine a program now and then does: run "
                "once more\n",
                argv[0].c_str());
    // The second run does not go through unlessWineFailed, so its outcome is final: a silent
    // status 1 is returned and a failure to start throws. A program run here may thus run twice.
    run = runLuaProgram(argv, options);
  }
  const Outcome &outcome = *run;
  // ADD_FAILURE does not leave the function, so the caller still gets the result of the killed
  // run.
  if (outcome.timedOut)
    ADD_FAILURE() << argv[0] << " killed after " << options.timeout.count()
                  << " ms";
  return outcome.result;
}

bool underChecker() {
  // The string_view makes this a comparison of the text; two plain char pointers would be compared
  // by address.
  return built::LAUNCHER_KIND == std::string_view("checker");
}

bool underAuditor() {
  return built::LAUNCHER_KIND == std::string_view("auditor");
}

bool endsAtItsMisuse(const built::Lesson &lesson) {
  return lesson.name == std::string_view(BROKEN_LESSON) &&
         *built::CHECKED_RUNTIMES != '\0' &&
         built::RUNTIME == std::string_view("lua5.1");
}

bool underEmulator() {
  return built::LAUNCHER_KIND == std::string_view("emulator");
}

// The reason why a test cannot cap a program's memory, or null where it can. The launcher is asked
// about first, as its reason holds on whatever platform the build is for.
const char *withoutMemoryLimits() {
  if (underChecker())
    return "a program started through a checker shares its address space "
           "with it, and the checker's needs are not the program's";
  if (underEmulator())
    return "under an emulator the cap would be on the emulator's address "
           "space, which is far larger than the program's";
#if defined(__SANITIZE_ADDRESS__)
  return "AddressSanitizer cannot run under an address-space limit";
#elif defined(_WIN32)
  // A job's limit counts committed memory, not address space, and Wine
  // does not enforce it.
  return "the limits are of a process's address space, which Windows has not";
#else
  return nullptr;
#endif
}

namespace {

// A Lua long string that holds the text exactly (its first newline is the
// one that a long string skips).
std::string longString(const std::string &text) {
  std::string level;
  while (text.find("]" + level + "]") != std::string::npos)
    level += "=";
  return "[" + level + "[\n" + text + "]" + level + "]";
}

// Runs the Lua script in the stock interpreter of the build's runtime, with
// the options' streams.
RunResult runStockScript(const std::string &script, RunOptions options) {
  // The options are this function's own copy, so the caller's files do not gain the probe.
  options.files["probe.lua"] = script;
  return runProgram({built::STOCK_LUA, "probe.lua"}, options);
}

} // namespace

// The setvbuf argument is Lua source put before the writes, so that the probe can buffer its
// output as the host does.
Writing probeWriting(const Stream &out, const std::string &text,
                     const std::string &setvbuf) {
  // Each whole line goes out through print, which ends it with a newline
  // written on its own, as printf writes it a character at a time: some C
  // libraries flush a stream at such a newline.
  std::string script = setvbuf;
  for (std::size_t start = 0; start < text.size();) {
    // Without a further newline, npos is cut to the text's size and the loop ends after this
    // piece. "a\nb" gives print of a, then io.write of b; "a\n" gives the print alone.
    const std::size_t newline = text.find('\n', start);
    const std::size_t end = std::min(newline, text.size());
    const std::string piece = longString(text.substr(start, end - start));
    script +=
        (newline == std::string::npos ? "io.write(" : "print(") + piece + ")\n";
    start = end + 1;
  }
  // Nothing written to such a stream can have reached it: a flush that
  // did not fail found nothing left to write.
  script += "local flushed, reason = io.stdout:flush()\n"
            "io.stderr:write(flushed and '' or reason)\n";
  const RunResult run = runStockScript(script, {.out = out});
  // The status comes first: a killed probe may leave its error stream empty too, and would pass
  // for a failure that went unnoticed.
  if (run.status != 0)
    return {Writing::End::Killed, "", run.status};
  if (run.err.empty())
    return {Writing::End::FailedUnnoticed, "", 0};
  return {Writing::End::FailedWithReason, run.err, 0};
}

std::string writeErrorLine(const std::string &host, const Writing &writing) {
  switch (writing.end) {
  case Writing::End::FailedUnnoticed:
    return writeErrorLine(host);
  case Writing::End::FailedWithReason:
    return writeErrorLine(host, writing.reason);
  case Writing::End::Killed:
    // A killed host has no chance to report anything, so the line expected of it is empty.
    break;
  }
  return "";
}

// Reading a byte or meeting the end of the input gives no reason, so the result is empty unless
// the read itself failed.
std::string probeReading(const Stream &in) {
  const RunResult run = runStockScript(
      "local _, reason = io.stdin:read(1)\nio.write(reason or '')\n",
      {.in = in});
  EXPECT_EQ(run.status, 0) << "the probe of reading failed: " << run.err;
  return run.out;
}

std::string textNewline() {
  const ScratchDir dir("luahosts-newline");
  const std::string file = (dir.path() / "newline.txt").string();
  std::FILE *text = std::fopen(file.c_str(), "w");
  // The stream is buffered, so a failed write may show only in fclose; closing also puts the
  // newline in the file before it is read back.
  if (text == nullptr || std::fputc('\n', text) == EOF ||
      std::fclose(text) != 0)
    throw std::runtime_error("cannot write " + file);
  return fileContents(file);
}

std::string textBytes(const std::string &text) {
  // Asked once for the whole text, as each call writes and reads a file. Where a newline is stored
  // as "\r\n", "a\nb" becomes "a\r\nb".
  const std::string newline = textNewline();
  std::string bytes;
  for (const char c : text)
    bytes += c == '\n' ? newline : std::string(1, c);
  return bytes;
}

bool hasFullDevice() {
  return *built::FULL_DEVICE != '\0';
}

// Call it only where hasFullDevice() is true; elsewhere the path is empty.
Stream fullDevice() {
  return Stream::file(built::FULL_DEVICE);
}

std::string fullOutputLine(const std::string &host,
                           const std::string &printed) {
  // The probe must print the host's own text: its length and newlines decide whether a write or
  // the last flush meets the error.
  return writeErrorLine(host, probeWriting(fullDevice(), printed));
}

void PrintTo(const ScriptCase &c, std::ostream *os) {
  *os << c.name;
}

namespace {

RunOptions optionsFor(const built::Host &host, const ScriptCase &c) {
  RunOptions options = scriptRun(host);
  // A case without a script keeps the files as scriptRun set them up.
  if (c.script)
    options.files[scriptPath(host)] = *c.script;
  return options;
}

} // namespace

RunResult runScriptCase(const built::Host &host, const ScriptCase &c) {
  return runHost(host.path, optionsFor(host, c));
}

// The twin is a Lua script run by the stock interpreter, with the host's script path as its
// argument if the host has one. Given the same options, its result can be compared with the
// host's.
RunResult runTwin(const built::Host &host, const RunOptions &options) {
  std::vector<std::string> argv = {built::STOCK_LUA, host.twin};
  if (*host.script != '\0')
    argv.push_back(scriptPath(host));
  return runProgram(argv, options);
}

RunResult runTwinCase(const built::Host &host, const ScriptCase &c) {
  return runTwin(host, optionsFor(host, c));
}
