#include "shared_dir.hpp"

#include <cctype>
#include <fstream>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Beside the directory, a run makes it under one of these names before it
// takes its name, and moves it to the other to remove it: at its own name
// it is never seen without the mark, however the run ends. Both are a
// run's alone while it holds the lock.
constexpr char MAKING[] = ".luahosts-making";
constexpr char REMOVING[] = ".luahosts-removing";

fs::path beside(const fs::path &dir, const char *suffix) {
  fs::path sibling = dir;
  sibling += suffix;
  return sibling;
}

void removeAll(const fs::path &path) {
  std::error_code error;
  fs::remove_all(path, error);
  if (error)
    throw std::system_error(error, "cannot remove " + path.string());
}

// What a run that ended half way left at the other name goes first.
void discard(const fs::path &dir) {
  const fs::path removing = beside(dir, REMOVING);
  removeAll(removing);
  fs::rename(dir, removing);
  removeAll(removing);
}

void writeMark(const fs::path &dir) {
  const fs::path path = dir / RUN_MARK;
  std::ofstream mark(path);
  mark << "Made by a run of the luahosts tests or demo, which removes it "
          "when the run ends.\n";
  if (!mark)
    throw std::runtime_error("cannot write " + path.string());
}

} // namespace

ForeignDirectory::ForeignDirectory(const fs::path &dir)
    : std::runtime_error(dir.string() + " was not made by a run (it has no " +
                         RUN_MARK + "): it is left untouched"),
      dir_{dir} {}

std::optional<fs::path> sharedDirOf(const fs::path &path) {
  if (!path.has_root_path())
    return std::nullopt;
  const fs::path below = path.relative_path();
  if (below.empty())
    throw std::invalid_argument("a run cannot have all of " + path.string());
  return path.root_path() / *below.begin();
}

bool isForeign(const fs::path &dir) {
  const fs::file_status status = fs::symlink_status(dir);
  if (!fs::exists(status))
    return false;
  return !fs::is_directory(status) ||
         !fs::exists(fs::symlink_status(dir / RUN_MARK));
}

fs::path lockFileFor(const fs::path &dir) {
  std::string name = "luahosts-";
  for (const char c : fs::absolute(dir).generic_string())
    name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '-';
  return fs::temp_directory_path() / (name + ".lock");
}

SharedDir::SharedDir(const fs::path &dir) : dir_{dir}, lock_{lockFileFor(dir)} {
  if (isForeign(dir_))
    throw ForeignDirectory(dir_);
  // A run's, whose lock went with it.
  if (fs::exists(dir_))
    discard(dir_);
  const fs::path making = beside(dir_, MAKING);
  removeAll(making);
  fs::create_directory(making);
  writeMark(making);
  fs::rename(making, dir_);
}

SharedDir::~SharedDir() {
  const fs::path removing = beside(dir_, REMOVING);
  std::error_code error;
  fs::remove_all(removing, error);
  fs::rename(dir_, removing, error);
  if (!error) {
    fs::remove_all(removing, error);
    return;
  }
  // Where it cannot be moved away, what it holds goes and the mark stays,
  // so that the next run takes it as a run's.
  fs::directory_iterator entry(dir_, error);
  for (; !error && entry != fs::directory_iterator(); entry.increment(error))
    if (entry->path().filename() != RUN_MARK) {
      std::error_code ignored;
      fs::remove_all(entry->path(), ignored);
    }
}
