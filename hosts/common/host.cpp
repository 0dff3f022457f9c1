#include "host.hpp"
#include "platform.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

LuaState newBareState(const char *hostName) {
  lua_State *L = luaL_newstate();
  if (L == nullptr) {
    std::fprintf(stderr, "%s: cannot create Lua state: not enough memory\n",
                 hostName);
    std::exit(EXIT_FAILURE);
  }
  panicOnUnprotectedErrors(L);
  return LuaState{L};
}

LuaState newFullState(const char *hostName) {
  LuaState L = newBareState(hostName);
  luaL_openlibs(L);
  return L;
}

HeapBlock allocate(lua_State *L, std::size_t size) {
  HeapBlock block{static_cast<char *>(std::malloc(size))};
  if (!block)
    luaL_error(L, "not enough memory");
  return block;
}

bool LineBuffer::grow() {
  const std::size_t capacity = grown(capacity_);
  if (capacity < capacity_) {
    errno = ENOMEM;
    return false;
  }
  char *const grown = static_cast<char *>(std::realloc(line_, capacity));
  if (grown == nullptr) {
    errno = ENOMEM; // not every C library sets it
    return false;
  }
  line_ = grown;
  capacity_ = capacity;
  return true;
}

// fgets, a piece at a time. A line may hold zero bytes, so where fgets
// stopped is told by the last byte of the piece: fgets leaves it alone
// unless it filled the piece, and then the line goes on unless the newline
// is the last byte that it read.
bool LineBuffer::read(std::FILE *stream, std::size_t &length) {
  std::size_t used = 0;
  for (;;) {
    if (capacity_ - used < 2 && !grow())
      return false;
    const std::size_t room = std::min<std::size_t>(capacity_ - used, INT_MAX);
    const std::size_t last = used + room - 1;
    line_[last] = '\n';
    if (std::fgets(line_ + used, static_cast<int>(room), stream) == nullptr) {
      if (used == 0 || std::ferror(stream) != 0)
        return false;
      break; // the end of the stream, right after a full piece
    }
    if (line_[last] != '\0' || line_[last - 1] == '\n')
      break;
    used = last;
  }
  length = std::strlen(line_);
  return true;
}

void runConfigFile(lua_State *L, const char *fname) {
  int status = luaL_loadfile(L, fname);
  /* stack: chunk or error message */
  if (status == 0)
    status = lua_pcall(L, 0, 0, 0);
  /* stack: empty, or error message */
  if (status != 0)
    luaL_error(L, "cannot run config file: %s", lua_tolstring(L, -1, nullptr));
}

int finishRun(LuaState &L, const char *hostName) {
  L.close(); // finalizers may still write
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (flushed && std::ferror(stdout) == 0)
    return EXIT_SUCCESS;
  // Only a failed flush leaves its reason in errno; that of a write that
  // failed earlier, when the stream was unbuffered say, is long gone.
  if (!flushed && errno != 0)
    std::fprintf(stderr, "%s: write error: %s\n", hostName,
                 std::strerror(errno));
  else
    std::fprintf(stderr, "%s: write error\n", hostName);
  return EXIT_FAILURE;
}
