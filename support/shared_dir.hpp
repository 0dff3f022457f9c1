// A directory that every run on the machine shares: one that RunOptions
// names by a path with a root of its own, as the hosts' script directory is
// on Windows. One run at a time has it, and only a directory that a run
// made is ever taken: one that somebody else made, a user's own, is left
// exactly as it is.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>

#include "spawn.hpp"

// What marks a directory as made by a run: a file of this name in it, put
// there before the directory takes its name.
inline constexpr char RUN_MARK[] = ".luahosts-run";

// Thrown, at once and with no waiting, when the directory that a run needs
// is there and was not made by a run.
class ForeignDirectory : public std::runtime_error {
public:
  explicit ForeignDirectory(const std::filesystem::path &dir);
  const std::filesystem::path &dir() const { return dir_; }

private:
  std::filesystem::path dir_;
};

// The directory that a run shares with every other for the file or
// directory at `path`, the first one below its root; none for a relative
// path, which lies in the run's own fresh directory.
std::optional<std::filesystem::path>
sharedDirOf(const std::filesystem::path &path);

// Whether something is at `dir` that no run made: a directory without the
// mark, or a file.
bool isForeign(const std::filesystem::path &dir);

// The file whose lock a run holds while it has the directory.
std::filesystem::path lockFileFor(const std::filesystem::path &dir);

class SharedDir {
public:
  // Waits while another run, of this process or another, has the
  // directory, then takes it, made afresh with the mark in it: a directory
  // left behind by a run that ended before it could remove it is removed
  // first. Throws ForeignDirectory when what is there is not a run's.
  explicit SharedDir(const std::filesystem::path &dir);
  // Removes the directory with everything in it.
  ~SharedDir();
  SharedDir(const SharedDir &) = delete;
  SharedDir &operator=(const SharedDir &) = delete;

  const std::filesystem::path &path() const { return dir_; }

private:
  std::filesystem::path dir_;
  FileLock lock_;
};
