#include "process.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "built.hpp"
#include "spawn.hpp"

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path &path, const std::string &bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file)
    throw std::runtime_error("cannot write " + path.string());
}

// Ours, less the variables that the options unset or set, then those that
// they set.
std::vector<std::string> environmentFor(const RunOptions &options) {
  const auto replaced = [&options](const std::string &var) {
    const std::string name = var.substr(0, var.find('='));
    for (const std::string &unset : options.unset)
      if (name == unset)
        return true;
    for (const auto &[setName, value] : options.env)
      if (name == setName)
        return true;
    return false;
  };
  std::vector<std::string> vars;
  for (const std::string &var : ownEnvironment())
    if (!replaced(var))
      vars.push_back(var);
  for (const auto &[name, value] : options.env)
    vars.push_back(name + "=" + value);
  return vars;
}

// The files and directories of a run. Those at a path of their own, outside the
// fresh directory (the hosts' script directory is one on Windows, where it
// starts with a drive), are shared by every run on the machine: so the
// first directory of such a path, below its root, is made by one run at a
// time, which writes its files there and removes the directory with
// everything in it when the program has ended. A run that finds the
// directory there waits for it to go; one that is still there after a
// minute belongs to nobody's run, is left alone and fails the run.
class RunFileSet {
public:
  explicit RunFileSet(const RunOptions &options, const fs::path &work) {
    for (const std::string &name : options.directories)
      fs::create_directories(placed(name, work));
    for (const auto &[name, bytes] : options.files)
      writeFile(placed(name, work), bytes);
  }
  ~RunFileSet() {
    for (const fs::path &dir : taken_) {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  }
  RunFileSet(const RunFileSet &) = delete;
  RunFileSet &operator=(const RunFileSet &) = delete;

private:
  // Where the file or directory goes, its directory taken if it is shared.
  fs::path placed(const fs::path &path, const fs::path &work) {
    if (!path.has_root_path())
      return work / path;
    take(path.root_path() / *path.relative_path().begin());
    return path;
  }

  void take(const fs::path &dir) {
    for (const fs::path &taken : taken_)
      if (taken == dir)
        return;
    constexpr auto PATIENCE = std::chrono::minutes{1};
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    // It may still be going (on Windows a directory that is being removed
    // cannot be made again until it is gone).
    std::error_code busy;
    while (!fs::create_directory(dir, busy)) {
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error(dir.string() +
                                 " is in the way: remove it if it is "
                                 "left over from an earlier run");
      std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
    taken_.push_back(dir);
  }

  std::vector<fs::path> taken_;
};

// How a program starts: by itself, or through the build's launcher when it
// is one of the programs that the build starts so, with as many times as
// long to run as the launcher may take.
struct Launch {
  std::vector<std::string> argv;
  std::chrono::milliseconds timeout;
};

Launch launchOf(const std::vector<std::string> &argv,
                std::chrono::milliseconds timeout) {
  constexpr std::string_view launcher = built::LAUNCHER;
  if (launcher.empty() ||
      std::find(std::begin(built::LAUNCHED), std::end(built::LAUNCHED),
                std::string_view(argv[0])) == std::end(built::LAUNCHED))
    return {argv, timeout};
  Launch launch{{}, timeout * built::LAUNCHER_SLOWDOWN};
  // A CMake list: its items are separated by semicolons.
  for (std::size_t start = 0;;) {
    const std::size_t end = launcher.find(';', start);
    launch.argv.emplace_back(launcher.substr(start, end - start));
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  launch.argv.insert(launch.argv.end(), argv.begin(), argv.end());
  return launch;
}

} // namespace

std::string fileContents(const fs::path &path) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    throw std::runtime_error("cannot read " + path.string());
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return std::move(bytes).str();
}

ScratchDir::ScratchDir(const std::string &name) {
  std::random_device random;
  const fs::path temp = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path path = temp / (name + "-" + std::to_string(random()));
    if (fs::create_directory(path)) {
      fs::permissions(path, fs::perms::owner_all);
      path_ = path;
      return;
    }
  }
  throw std::runtime_error("cannot make a directory in " + temp.string());
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

Outcome runProcess(const std::vector<std::string> &argv,
                   const RunOptions &options) {
  const ScratchDir dir("luahosts");
  const RunFiles files{dir.path() / "work", dir.path() / "stdin",
                       dir.path() / "stdout", dir.path() / "stderr"};
  fs::create_directories(files.work);
  const RunFileSet written(options, files.work);
  writeFile(files.in, options.input);
  const std::string cwd =
      options.workingDirectory.value_or(files.work.string());
  const Launch launch = launchOf(argv, options.timeout);
  Outcome outcome = spawnAndWait(launch.argv, environmentFor(options), cwd,
                                 options, launch.timeout, files);
  if (options.out.kind == Stream::Kind::Kept)
    outcome.result.out = fileContents(files.out);
  if (options.err.kind == Stream::Kind::Kept)
    outcome.result.err = fileContents(files.err);
  return outcome;
}
