// Every host on each of its examples with its standard streams in the
// states a shell can leave them in: what it then gives follows from what it
// gives normally.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "run.hpp"

namespace {

// The example as the host's script or input, with `firstLine` before it.
RunOptions exampleWith(const built::Example &example,
                       const std::string &firstLine) {
  RunOptions options = exampleRun(example);
  const built::Host &host = registeredHost(example.host);
  std::string &text =
      host.readsInput ? options.input : options.files[scriptPath(host)];
  text = firstLine + text;
  return options;
}

struct StreamCase {
  const char *name;
  Stream in, out, err;
  // A first line for the script or the input, which sets how standard
  // output is buffered; "" for none.
  const char *setvbuf;
  // What the host gives, from what it gives normally.
  RunResult (*expected)(const std::string &host, const RunResult &normal);
};

void PrintTo(const StreamCase &c, std::ostream *os) {
  *os << c.name;
}

// A run that printed something fails at the end with the write error;
// one that printed nothing has nothing to fail on.
RunResult writeFails(const RunResult &normal, const std::string &line) {
  if (normal.out.empty())
    return normal;
  return {"", normal.err + line, 1};
}

RunResult reasonKnown(const std::string &host, const RunResult &normal,
                      int error) {
  return writeFails(normal, writeErrorLine(host, std::strerror(error)));
}

// Each line was written, and failed, as it was printed: the reason is
// gone by the end.
RunResult reasonGone(const std::string &host, const RunResult &normal) {
  return writeFails(normal, writeErrorLine(host));
}

RunResult readFails(const std::string &host, const RunResult &normal,
                    int error) {
  if (!registeredHost(host).readsInput)
    return normal;
  return {"", readErrorLine(host, std::strerror(error)), 1};
}

const std::string DIRECTORY = std::filesystem::temp_directory_path().string();

const StreamCase CASES[] = {
    {"StdoutClosed",
     {},
     Stream::closed(),
     {},
     "",
     [](const std::string &host, const RunResult &normal) {
       return reasonKnown(host, normal, EBADF);
     }},
    {"StdoutFull",
     {},
     Stream::file("/dev/full"),
     {},
     "",
     [](const std::string &host, const RunResult &normal) {
       return reasonKnown(host, normal, ENOSPC);
     }},
    // Death by SIGPIPE, as for any program that writes to a pipe whose
    // reader has gone.
    {"StdoutReaderGone",
     {},
     Stream::readerGone(),
     {},
     "",
     [](const std::string &, const RunResult &normal) {
       return normal.out.empty() ? normal : RunResult{"", normal.err, 141};
     }},
    {"StdoutUnbufferedAndFull",
     {},
     Stream::file("/dev/full"),
     {},
     "io.stdout:setvbuf('no')\n",
     reasonGone},
    // The last line is still in the buffer at the end unless it ended in a
    // newline.
    {"StdoutLineBufferedAndFull",
     {},
     Stream::file("/dev/full"),
     {},
     "io.stdout:setvbuf('line')\n",
     [](const std::string &host, const RunResult &normal) {
       return normal.out.ends_with('\n') ? reasonGone(host, normal)
                                         : reasonKnown(host, normal, ENOSPC);
     }},
    {"StderrClosed",
     {},
     {},
     Stream::closed(),
     "",
     [](const std::string &, const RunResult &normal) {
       return RunResult{normal.out, "", normal.status};
     }},
    {"StderrFull",
     {},
     {},
     Stream::file("/dev/full"),
     "",
     [](const std::string &, const RunResult &normal) {
       return RunResult{normal.out, "", normal.status};
     }},
    {"StdinClosed",
     Stream::closed(),
     {},
     {},
     "",
     [](const std::string &host, const RunResult &normal) {
       return readFails(host, normal, EBADF);
     }},
    {"StdinADirectory",
     Stream::file(DIRECTORY),
     {},
     {},
     "",
     [](const std::string &host, const RunResult &normal) {
       return readFails(host, normal, EISDIR);
     }},
};

class StreamTest
    : public testing::TestWithParam<std::tuple<built::Example, StreamCase>> {};

TEST_P(StreamTest, GivesWhatFollowsFromTheNormalRun) {
  const auto &[example, streams] = GetParam();
  const built::Host &host = registeredHost(example.host);
  RunOptions options = *streams.setvbuf != '\0'
                           ? exampleWith(example, streams.setvbuf)
                           : exampleRun(example);
  const RunResult normal = runHost(host.path, options);
  options.in = streams.in;
  options.out = streams.out;
  options.err = streams.err;
  EXPECT_EQ(runHost(host.path, options), streams.expected(host.name, normal));
}

// Every case for every example, but for setting the buffering where there
// is no script or input to do it.
std::vector<std::tuple<built::Example, StreamCase>> combinations() {
  std::vector<std::tuple<built::Example, StreamCase>> all;
  for (const built::Example &example : built::EXAMPLES)
    for (const StreamCase &streams : CASES)
      if (*example.file != '\0' || *streams.setvbuf == '\0')
        all.emplace_back(example, streams);
  return all;
}

INSTANTIATE_TEST_SUITE_P(Examples, StreamTest,
                         testing::ValuesIn(combinations()),
                         [](const auto &test) {
                           return testName(std::get<0>(test.param)) + "_" +
                                  std::get<1>(test.param).name;
                         });

} // namespace
