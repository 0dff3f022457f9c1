// Between process.cpp and shared_dir.cpp, which prepare a run the same way
// everywhere, and the part of each platform that starts the program and
// waits for it (process_posix.cpp, process_windows.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "process.hpp"

// Where a run's files are: the fresh working directory, standard input as
// RunOptions::input gives it, and where kept output goes.
struct RunFiles {
  std::filesystem::path work;
  std::filesystem::path in;
  std::filesystem::path out;
  std::filesystem::path err;
};

// Our own environment, as NAME=value.
std::vector<std::string> ownEnvironment();

// Starts argv[0] with the arguments that follow it, the environment `env`
// (NAME=value) and the working directory `cwd`, its standard streams
// connected as the options say, and waits for it for `timeout` (which
// stands for the options' own). Fills in all of the outcome but the kept
// output. Throws std::system_error when the program cannot be started.
Outcome spawnAndWait(const std::vector<std::string> &argv,
                     const std::vector<std::string> &env,
                     const std::string &cwd, const RunOptions &options,
                     std::chrono::milliseconds timeout, const RunFiles &files);

// An exclusive lock on a file, for what the runs of several processes
// share. Taken when no other holder, in this process or another, has it
// (the file is made if missing); released when the lock is destroyed or
// when its process ends, however it ends. Throws std::system_error when the
// file cannot be opened or locked.
class FileLock {
public:
  explicit FileLock(const std::filesystem::path &path);
  ~FileLock();
  FileLock(const FileLock &) = delete;
  FileLock &operator=(const FileLock &) = delete;

private:
  std::intptr_t handle_; // the platform's: a descriptor, or a HANDLE
};
