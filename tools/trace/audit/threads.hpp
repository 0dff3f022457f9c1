// What the tracer keeps for each of the program's threads: the calls that
// it has in progress, outermost first, and the line that it is writing.
// Kept in the tracer's own memory, one block a thread, which a thread that
// has ended leaves to the next one that needs a block.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>

#include <lua.hpp>

#include "api.hpp"
#include "output.hpp"
#include "text.hpp"

// A call in progress: the function, its arguments, and where the wrapper's
// frame is on the thread's stack, which tells whether the call can still be
// in progress when the stack has moved above it. With --check, a C function
// of the program's that the library runs is one too (a trampoline's): its
// state, and the stack that the library gave it.
struct Frame {
  Id id;
  bool isFunction;  // a C function of the program's, not a call of the API
  lua_State *state; // the C function's
  // A C function's level 0 as lua_getstack gives it, ar.i_ci; with --check,
  // a call's: the frame that it is in (checks.cpp).
  int level;
  // A C function's: how many values its stack may hold, as the API
  // promises them; with --check, a call's: how many it held before it.
  int space;
  struct StateRecord *host; // a call's: the record of its state (checks.cpp)

  std::uintptr_t address;
  std::uint64_t serial;         // what the wrapper keeps at `address` meanwhile
  std::uintptr_t site;          // where the program made the call
  Value values[MAX_PARAMS + 1]; // and one past them, where a wrapper reads
  // The call as written when a longjmp that may leave it began, while what
  // its arguments point at was still there: in ThreadTrace::frozen.
  std::uint64_t frozenSerial;
  std::uint32_t frozenAt;
  std::uint32_t frozenLength;
};

// Calls nested deeper than this are counted but not recorded: the Lua
// library allows about 200 nested C calls.
inline constexpr int MAX_FRAMES = 256;

struct ThreadTrace {
  Frame frames[MAX_FRAMES];
  int depth = 0;            // the calls in progress, recorded or not
  std::uint64_t serial = 0; // of the last call begun
  // Set while the tracer writes a line: a call that a signal handler makes
  // then, interrupting it, is not traced.
  bool busy = false;
  Text line;
  Text scratch;      // a copy of a message that LuaJIT's luaL_error raises
  Text frozen;       // the calls in progress as a longjmp began (Frame)
  FileWindow window; // of the trace file, for the thread's own lines
  pid_t owner = 0;
  // --check: the state's registry that the thread's outermost call in
  // progress works on, and where the program made it, read by other
  // threads; and the thread's own records of its call sites.
  std::atomic<const void *> insideRegistry{nullptr};
  std::atomic<std::uintptr_t> insideSite{0};
  struct CheckData *checks = nullptr;
  ThreadTrace *next = nullptr; // every block, as a list
};

// The block of the calling thread; null when none can be had.
ThreadTrace *currentThread();

// In the child of a fork: the calling thread owns its block there, and
// the other threads' blocks are free, their threads having stayed behind.
void threadForked();

// How many calls went untraced for want of the tracer's own memory, or
// because a signal handler made them while the tracer was writing.
std::uint64_t untracedCalls();
void countUntraced();
