#include "process.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "built.hpp"
#include "shared_dir.hpp"
#include "spawn.hpp"

namespace fs = std::filesystem;

void writeFile(const fs::path &path, const std::string &bytes) {
  if (path.has_parent_path())
    fs::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file)
    throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> linesOf(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line);
  return lines;
}

namespace {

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

// The files and directories of a run. Those at a path of their own, outside
// the fresh directory (the hosts' script directory is one on Windows, where
// it starts with a drive), are in a directory that every run on the machine
// shares: the run takes it for itself (SharedDir), waiting while another run
// has it, writes its files there and removes it when the program has ended.
class RunFileSet {
public:
  explicit RunFileSet(const RunOptions &options, const fs::path &work) {
    for (const std::string &name : options.directories)
      fs::create_directories(placed(name, work));
    for (const auto &[name, bytes] : options.files)
      writeFile(placed(name, work), bytes);
  }

private:
  // Where the file or directory goes, its directory taken if it is shared.
  fs::path placed(const fs::path &path, const fs::path &work) {
    const std::optional<fs::path> shared = sharedDirOf(path);
    if (!shared)
      return work / path;
    take(*shared);
    return path;
  }

  void take(const fs::path &dir) {
    for (const std::unique_ptr<SharedDir> &taken : taken_)
      if (taken->path() == dir)
        return;
    taken_.push_back(std::make_unique<SharedDir>(dir));
  }

  std::vector<std::unique_ptr<SharedDir>> taken_;
};

// Whether the build's launcher starts the program: a checker or an auditor
// those that embed Lua, an emulator or a loader every program built for the
// hosts' CPU (scripts and this machine's own tools start by themselves).
bool startsThroughLauncher(const std::string &program) {
  if (built::LAUNCHER_KIND == std::string_view("checker") ||
      built::LAUNCHER_KIND == std::string_view("auditor"))
    return std::find(std::begin(built::LAUNCHED), std::end(built::LAUNCHED),
                     std::string_view(program)) != std::end(built::LAUNCHED);
  static const std::optional<ElfTarget> hostsCpu =
      elfTargetOf(built::HOSTS[0].path);
  return hostsCpu && elfTargetOf(program) == hostsCpu;
}

// How a program starts: by itself, or through the build's launcher, with as
// many times as long to run as the launcher may take.
struct Launch {
  std::vector<std::string> argv;
  std::chrono::milliseconds timeout;
};

Launch launchOf(const std::vector<std::string> &argv,
                const RunOptions &options) {
  const std::chrono::milliseconds timeout = options.timeout;
  constexpr std::string_view launcher = built::LAUNCHER;
  if (launcher.empty() || !options.launched || !startsThroughLauncher(argv[0]))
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

std::optional<ElfTarget> elfTargetOf(const fs::path &file) {
  // e_ident's magic, class and data (byte order), then e_machine, in the
  // file's byte order.
  constexpr char MAGIC[] = "\x7F"
                           "ELF";
  constexpr std::size_t CLASS_AT = 4, BYTE_ORDER_AT = 5, MACHINE_AT = 18;
  constexpr int BIG_ENDIAN_DATA = 2;
  std::ifstream in(file, std::ios::binary);
  char header[MACHINE_AT + 2] = {};
  if (!in.read(header, sizeof header) ||
      std::string_view(header, sizeof MAGIC - 1) != MAGIC)
    return std::nullopt;
  const auto byte = [&header](std::size_t at) {
    return static_cast<int>(static_cast<unsigned char>(header[at]));
  };
  const int machine = byte(BYTE_ORDER_AT) == BIG_ENDIAN_DATA
                          ? byte(MACHINE_AT) << 8 | byte(MACHINE_AT + 1)
                          : byte(MACHINE_AT + 1) << 8 | byte(MACHINE_AT);
  return ElfTarget{byte(CLASS_AT), byte(BYTE_ORDER_AT), machine};
}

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
  const Launch launch = launchOf(argv, options);
  Outcome outcome = spawnAndWait(launch.argv, environmentFor(options), cwd,
                                 options, launch.timeout, files);
  if (options.out.kind == Stream::Kind::Kept)
    outcome.result.out = fileContents(files.out);
  if (options.err.kind == Stream::Kind::Kept)
    outcome.result.err = fileContents(files.err);
  return outcome;
}
