/*
 * Feeds Lua lines from memory to the library, each as its own chunk, in one state per call so that
 * globals carry over. The measuring entry point runs the same per-line helper but gives the state
 * an allocator that counts live bytes; its counter is declared first because closing the state
 * still frees through it.
 */
#include "in_process.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <lua.hpp>

namespace {

struct CloseState {
  void operator()(lua_State *L) const { lua_close(L); }
};
using State = std::unique_ptr<lua_State, CloseState>;

State withLibraries(lua_State *L) {
  if (L == nullptr)
    throw std::runtime_error("cannot create a Lua state");
  luaL_openlibs(L);
  return State{L};
}

void runLine(lua_State *L, const std::string &line) {
  // Either failure leaves one error message on the stack, so popping it keeps the stack level
  // across lines.
  if (luaL_loadbuffer(L, line.data(), line.size(), line.c_str()) != 0 ||
      lua_pcall(L, 0, 0, 0) != 0)
    lua_pop(L, 1);
}

struct HeapCount {
  std::size_t now = 0;
  std::size_t peak = 0;
};

void *countingAlloc(void *ud, void *block, std::size_t oldSize,
                    std::size_t newSize) {
  HeapCount &count = *static_cast<HeapCount *>(ud);
  if (newSize == 0) {
    std::free(block);
    count.now -= oldSize;
    return nullptr;
  }
  void *moved = std::realloc(block, newSize);
  // A failed realloc leaves the old block valid, so the counts stay as they were.
  if (moved != nullptr) {
    count.now = count.now - oldSize + newSize;
    count.peak = std::max(count.peak, count.now);
  }
  return moved;
}

} // namespace

void runLines(const std::vector<std::string> &lines) {
  const State L = withLibraries(luaL_newstate());
  for (const std::string &line : lines)
    runLine(L.get(), line);
}

double libraryPeakKiB(const std::string &line, int times, int pause) {
  constexpr double BYTES_PER_KIB = 1024;
  HeapCount count;
  std::size_t start = 0;
  {
    const State L = withLibraries(lua_newstate(countingAlloc, &count));
    lua_gc(L.get(), LUA_GCSETPAUSE, pause);
    start = count.now;
    // Drops any higher peak reached while the libraries loaded; the difference below then cannot
    // go negative.
    count.peak = start;
    for (int i = 0; i < times; ++i)
      runLine(L.get(), line);
  }
  return static_cast<double>(count.peak - start) / BYTES_PER_KIB;
}
