/*
 * Runs commands under a launcher program and reads back the time, peak memory and exit status that
 * it reports on descriptor 3. trialOf() and outputOf() both go through runOnce() and differ in
 * where standard output goes: to /dev/null or to a temporary file that is read afterwards.
 * measure() interleaves the trials and reduces each one's runs to medians. A failure at any stage
 * throws, so no partial result is returned.
 */
#include "process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace {

// unique_ptr does not call its deleter on a null pointer, so a failed open can be wrapped first
// and tested afterwards.
struct CloseFile {
  void operator()(std::FILE *file) const noexcept { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

File temporaryFile() {
  File file{std::tmpfile()};
  if (!file)
    throw std::system_error(errno, std::generic_category(), "tmpfile");
  return file;
}

// The launcher's standard streams, which the program inherits, and the
// descriptor of its report.
class StreamActions {
public:
  // The child carries these actions out in the order added. The output's descriptor may itself be
  // 3, so it has to be copied to 1 before the report takes over 3.
  StreamActions(const std::string &input, int output, int report) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_addopen(&actions_, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions_, output, 1);
    posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions_, report, 3);
  }
  ~StreamActions() { posix_spawn_file_actions_destroy(&actions_); }
  // A copy would destroy the same actions twice.
  StreamActions(const StreamActions &) = delete;
  StreamActions &operator=(const StreamActions &) = delete;

  const posix_spawn_file_actions_t *get() const { return &actions_; }

private:
  posix_spawn_file_actions_t actions_;
};

// Runs the command under the launcher, which times it and takes its peak.
Outcome runOnce(const Command &command, std::FILE *output) {
  std::vector<std::string> argvStrings = {LAUNCH};
  argvStrings.insert(argvStrings.end(), command.argv.begin(),
                     command.argv.end());
  const std::vector<std::string> envStrings = childEnvironment(command.env);
  const std::vector<char *> argv = pointersTo(argvStrings);
  const std::vector<char *> envp = pointersTo(envStrings);
  const File report = temporaryFile();
  const StreamActions actions(command.input, fileno(output),
                              fileno(report.get()));
  pid_t pid = 0;
  // posix_spawn returns its error number instead of setting errno.
  const int spawnError = posix_spawn(&pid, argv[0], actions.get(), nullptr,
                                     argv.data(), envp.data());
  if (spawnError != 0)
    throw std::system_error(spawnError, std::generic_category(), LAUNCH);
  int wstatus = 0;
  // A signal can interrupt the wait, which then starts again so that the child is still reaped.
  while (waitpid(pid, &wstatus, 0) < 0)
    if (errno != EINTR)
      throw std::system_error(errno, std::generic_category(), "waitpid");

  Outcome outcome;
  int status = -1;
  // The child's descriptor shares its file offset with this one, so after the launcher writes, the
  // offset stands at the end of the report.
  std::rewind(report.get());
  // These tests concern the launcher itself. A report of "0.0125 3480 0" fills all three fields;
  // fewer than three means that there is no usable measurement. The program's own status is tested
  // after that.
  if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0 ||
      std::fscanf(report.get(), "%lf %ld %d", &outcome.seconds,
                  &outcome.peakKiB, &status) != 3)
    throw std::runtime_error("cannot run " + command.name);
  if (status != 0)
    throw std::runtime_error(command.name + " ended with status " +
                             std::to_string(status));
  return outcome;
}

} // namespace

Trial trialOf(const Command &command) {
  // The command is captured by copy, so the trial may outlive the one passed in.
  return [command] {
    const File devNull{std::fopen("/dev/null", "w")};
    if (!devNull)
      throw std::system_error(errno, std::generic_category(), "/dev/null");
    return runOnce(command, devNull.get());
  };
}

std::vector<Sample> measure(const std::vector<Trial> &trials, int runs) {
  std::vector<std::vector<double>> seconds(trials.size());
  std::vector<std::vector<double>> peaks(trials.size());
  // With runs at 5, each trial runs six times and five are kept. Going through all trials in each
  // round spreads a slow spell over them. With runs below 1 nothing is kept, and median() throws.
  for (int round = -1; round < runs; ++round) { // round -1 warms up
    for (std::size_t i = 0; i < trials.size(); ++i) {
      const Outcome outcome = trials[i]();
      if (round < 0)
        continue;
      seconds[i].push_back(outcome.seconds);
      peaks[i].push_back(static_cast<double>(outcome.peakKiB));
    }
  }
  std::vector<Sample> samples;
  for (std::size_t i = 0; i < trials.size(); ++i)
    samples.push_back({median(seconds[i]), median(peaks[i])});
  return samples;
}

std::vector<Sample> measure(const std::vector<Command> &commands, int runs) {
  std::vector<Trial> trials;
  for (const Command &command : commands)
    trials.push_back(trialOf(command));
  return measure(trials, runs);
}

std::string outputOf(const Command &command) {
  // A file rather than a pipe, since runOnce() waits for the exit before anything is read, and a
  // full pipe would block the program for good.
  const File file = temporaryFile();
  runOnce(command, file.get());
  std::rewind(file.get());
  std::string output;
  char chunk[4096];
  std::size_t got = 0;
  // Appending by count keeps any zero bytes in the output.
  while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
    output.append(chunk, got);
  return output;
}

// Sorts its own copy. {3, 1, 2} gives 2; {4, 1, 2, 3} has its middle at index 2 and gives (2 + 3)
// / 2 = 2.5.
double median(std::vector<double> values) {
  if (values.empty())
    throw std::invalid_argument("median of nothing");
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 != 0 ? values[middle]
                                : (values[middle - 1] + values[middle]) / 2;
}
