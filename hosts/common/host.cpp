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

void runConfigFile(lua_State *L, const char *fname) {
  if (luaL_loadfile(L, fname) != 0 || lua_pcall(L, 0, 0, 0) != 0)
    luaL_error(L, "cannot run config file: %s", lua_tolstring(L, -1, nullptr));
}

int finishRun(LuaState &L, const char *hostName) {
  L.close(); // finalizers may still write
  errno = 0;
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0)
    return EXIT_SUCCESS;
  // A write that failed earlier may have left no errno behind.
  const int cause = errno != 0 ? errno : EIO;
  std::fprintf(stderr, "%s: write error: %s\n", hostName, std::strerror(cause));
  return EXIT_FAILURE;
}
