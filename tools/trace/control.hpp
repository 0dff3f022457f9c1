// The memory that luahosts-trace shares with every process that writes a
// trace into a file: where the next line goes, how far the file is
// reserved, and which processes write it. luahosts-trace makes it, waits
// for the program, and then cuts the file to the lines written.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>

inline constexpr std::uint32_t CONTROL_MAGIC = 0x4c547243; // "CrTL"

// The processes that one trace follows at once, at most.
inline constexpr int MAX_WRITERS = 1024;

struct TraceControl {
  std::uint32_t magic;
  pid_t tracer; // luahosts-trace, which cuts the file
  dev_t device; // the file, as it was made
  ino_t inode;
  std::atomic<std::uint64_t> end;  // where the next line goes
  std::atomic<std::uint64_t> size; // how far the file is reserved
  std::atomic<std::uint64_t> lost; // where the first line that could not
                                   // be written went: the file ends there
  std::atomic<bool> growing;       // one process reserves at a time
  std::atomic<bool> failed;        // said once that the trace is lost
  std::atomic<pid_t> writers[MAX_WRITERS];
};

// Where the lines of the file end, as the writers left it: the file is cut
// there once they are done.
inline std::uint64_t writtenEnd(const TraceControl &control) {
  const std::uint64_t end = control.end.load();
  const std::uint64_t lost = control.lost.load();
  return lost < end ? lost : end;
}

inline constexpr std::uint64_t NOTHING_LOST = ~std::uint64_t{0};
