// Where the trace's lines go, and which process writes them. Into a file
// that luahosts-trace made, each line is copied into the file mapped in
// memory, with no system call, and stays there if the program crashes; to
// standard error or to any other file, each line is one write(2). Either
// way a line reaches the trace whole, and never a file of the program's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text.hpp"

struct Options {
  std::size_t stringBytes; // how much of a string is shown
  std::size_t stackSlots;  // how many values of the stack are shown
  bool marks;              // whether each call shows its manual's mark
  bool check;              // whether calls are checked instead of traced
  bool sites;              // whether each line says where its call was made
};

const Options &options();

// The program that the image runs, by its path. When the dynamic linker
// was itself run as the program (there is then no interpreter to tell of:
// AT_BASE is 0), the process's file is the linker, and the program is the
// name that it was given.
void writeProgramPath(Text &line);

// Reads the tracer's variables and opens the trace, as an image starts:
// before the program runs, in its one thread. The image of luahosts-trace
// itself writes nothing.
void startOutput(bool isLauncher);

// Whether this is the process that luahosts-trace started, whose trace says
// what the tracer cannot see in it, and whose lines need not say which
// process wrote them.
bool isTracedProgram();

// Starts a line: after the line that says which program the image runs,
// if this is its first, and with the process's number if it is not the
// traced program.
void beginLine(Text &line);

// A window of the trace file that a thread keeps mapped for its own lines,
// which it writes without waiting for another thread.
struct FileWindow {
  std::uint64_t index = ~std::uint64_t{0}; // which window of the file
  char *bytes = nullptr;
};

// Writes the line, with its newline, whole: through the thread's own window
// where it has one.
void endLine(Text &line, FileWindow *own = nullptr);

// As the process ends, or its image: the file is no longer written by it.
void endOutput();

// In the child of a fork, which writes its lines as a process of its own.
void outputForked();
