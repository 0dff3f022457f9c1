// Every host on each of its examples with its standard streams in the
// states a shell can leave them in: what it then gives follows from what it
// gives normally.
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "run.hpp"

namespace {

struct StreamCase {
  const char *name;
  Stream in, out, err;
  // A first line for the script or the input, which sets how standard
  // output is buffered; "" for none.
  const char *setvbuf;
  // What the host gives, from what it gives normally.
  RunResult (*expected)(const built::Host &host, const StreamCase &streams,
                        const RunResult &normal);
};

void PrintTo(const StreamCase &c, std::ostream *os) {
  *os << c.name;
}

// Writing what the normal run printed fails as the C library makes it fail
// on this stream, which the stock interpreter tells: it ends the host with
// the write-error line and status 1, or the way it ends the interpreter
// (SIGPIPE, status 141, on POSIX). A run that printed nothing has nothing
// to fail on.
RunResult writeFails(const built::Host &host, const StreamCase &streams,
                     const RunResult &normal) {
  if (normal.out.empty())
    return normal;
  const Writing writing =
      probeWriting(streams.out, normal.out, streams.setvbuf);
  if (writing.end == Writing::End::Killed)
    return {"", normal.err, writing.status};
  return {"", normal.err + writeErrorLine(host.name, writing), 1};
}

// The messages are lost; the rest is as usual.
RunResult errorsLost(const built::Host &, const StreamCase &,
                     const RunResult &normal) {
  return {normal.out, "", normal.status};
}

// Only a host that reads standard input fails, for the reason that the
// stock interpreter meets too.
RunResult readFails(const built::Host &host, const StreamCase &streams,
                    const RunResult &normal) {
  if (!host.readsInput)
    return normal;
  return {"", readErrorLine(host.name, probeReading(streams.in)), 1};
}

const std::string DIRECTORY = std::filesystem::temp_directory_path().string();

// On Linux: closed and full, the reason is known at the end; unbuffered,
// each line was written, and failed, as it was printed, so the reason is
// gone by the end; line buffered, the last line is still in the buffer at
// the end unless it ended in a newline; without reader, SIGPIPE ends the
// program, as for any program that writes to a pipe whose reader has gone.
const StreamCase CASES[] = {
    {"StdoutClosed", {}, Stream::closed(), {}, "", writeFails},
    {"StdoutFull", {}, fullDevice(), {}, "", writeFails},
    {"StdoutReaderGone", {}, Stream::readerGone(), {}, "", writeFails},
    {"StdoutUnbufferedAndFull",
     {},
     fullDevice(),
     {},
     "io.stdout:setvbuf('no')\n",
     writeFails},
    {"StdoutLineBufferedAndFull",
     {},
     fullDevice(),
     {},
     "io.stdout:setvbuf('line')\n",
     writeFails},
    {"StderrClosed", {}, {}, Stream::closed(), "", errorsLost},
    {"StderrFull", {}, {}, fullDevice(), "", errorsLost},
    {"StdinClosed", Stream::closed(), {}, {}, "", readFails},
    {"StdinADirectory", Stream::file(DIRECTORY), {}, {}, "", readFails},
};

class StreamTest
    : public testing::TestWithParam<std::tuple<built::Example, StreamCase>> {
protected:
  void SetUp() override {
    const built::Example &example = std::get<0>(GetParam());
    if (const auto reason = withoutScriptDir(registeredHost(example.host)))
      GTEST_SKIP() << *reason;
  }
};

TEST_P(StreamTest, GivesWhatFollowsFromTheNormalRun) {
  const auto &[example, streams] = GetParam();
  const built::Host &host = registeredHost(example.host);
  for (const Stream *stream : {&streams.in, &streams.out, &streams.err})
    if (stream->kind == Stream::Kind::File && stream->path.empty())
      GTEST_SKIP() << NO_FULL_DEVICE;
  if (streams.err.kind == Stream::Kind::Closed && underChecker())
    GTEST_SKIP() << "the launcher may need standard error for its own "
                    "report: valgrind does not start without it";
  RunOptions options = *streams.setvbuf != '\0'
                           ? exampleWith(example, streams.setvbuf)
                           : exampleRun(example);
  const RunResult normal = runHost(host.path, options);
  options.in = streams.in;
  options.out = streams.out;
  options.err = streams.err;
  EXPECT_EQ(runHost(host.path, options),
            streams.expected(host, streams, normal));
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
