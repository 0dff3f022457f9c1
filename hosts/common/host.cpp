#include "host.hpp"

#include <cerrno>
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

void runConfigFile(lua_State *L, const char *fname) {
  if (luaL_loadfile(L, fname) != 0 || lua_pcall(L, 0, 0, 0) != 0)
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
