// Set-up shared by the console hosts: creating the interpreter state,
// running a script file, and the checks at the end of a run.
//
// Every failure of a host's own logic is raised with luaL_error outside any
// protected call, so the panic handler that luaL_newstate installs prints
//   PANIC: unprotected error in call to Lua API (<message>)
// on standard error and the library ends the process with status 1.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include <lua.hpp>

// Owns a host's one state. Closing it runs the finalizers of what the
// scripts left behind and closes the files they left open.
class LuaState {
public:
  explicit LuaState(lua_State *L) noexcept : L_{L} {}
  ~LuaState() { close(); }
  LuaState(LuaState &&other) noexcept : L_{std::exchange(other.L_, nullptr)} {}
  LuaState &operator=(LuaState &&) = delete;

  operator lua_State *() const noexcept { return L_; }

  void close() noexcept {
    if (L_ != nullptr) {
      lua_close(L_);
      L_ = nullptr;
    }
  }

private:
  lua_State *L_;
};

// A state with no library opened. Ends the process with status 1 when there
// is no memory for it. An error raised outside any protected call ends the
// process through the state's panic handler, whatever the runtime and the
// platform.
LuaState newBareState(const char *hostName);

// A state with all the standard libraries opened.
LuaState newFullState(const char *hostName);

struct FreeBlock {
  void operator()(char *block) const noexcept { std::free(block); }
};

// Heap memory that a host owns, released with its owner; empty for none.
using HeapBlock = std::unique_ptr<char[], FreeBlock>;

// `size` bytes of heap memory. Without memory it raises "not enough
// memory", the library's own message for running out: the C++ library's
// allocation would abort instead, since the hosts are built without
// exceptions.
HeapBlock allocate(lua_State *L, std::size_t size);

// A line buffer that grows to the longest line read into it.
class LineBuffer {
public:
  LineBuffer() = default;
  LineBuffer(const LineBuffer &) = delete;
  LineBuffer &operator=(const LineBuffer &) = delete;
  ~LineBuffer() { std::free(line_); }

  const char *line() const noexcept { return line_; }

  // The capacity that the buffer grows to from `capacity`, from none at
  // first: by half, so that a long line is held in at most half as much
  // again.
  static constexpr std::size_t grown(std::size_t capacity) noexcept {
    constexpr std::size_t FIRST_CAPACITY = 128;
    return capacity == 0 ? FIRST_CAPACITY : capacity + capacity / 2;
  }

  // Frees the memory; the next line is read into a new buffer.
  void giveBack() noexcept {
    std::free(line_);
    line_ = nullptr;
    capacity_ = 0;
  }

  // Reads the next line of the stream whole, newline included, however long
  // it is, and sets `length` to its length up to its first zero byte, where
  // a C string of it ends. Returns false at the end of the stream and when
  // reading fails or there is no memory for the line (errno then tells
  // which; ferror and feof tell the end apart).
  bool read(std::FILE *stream, std::size_t &length);

private:
  bool grow();

  char *line_ = nullptr;
  std::size_t capacity_ = 0;
};

// Compiles the script file and runs it once with no arguments and no
// results; raises "cannot run config file: <message>" if either step fails.
void runConfigFile(lua_State *L, const char *fname);

// Closes the state, then makes sure that everything written to standard
// output reached it. Returns the exit status for main: 0, or 1 after a
// write error, which it reports on standard error with its reason where
// that is known.
[[nodiscard]] int finishRun(LuaState &L, const char *hostName);
