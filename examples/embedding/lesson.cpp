/*
 * Opens a lesson's state and runs chunks in it. The arguments are checked before the state is
 * made, and openLesson returns only with a usable state, which its caller closes.
 */
#include "lesson.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.hpp" // panicOnUnprotectedErrors

lua_State *openLesson(const char *name, int argc, char *argv[], bool &failing) {
  failing = argc == 2 && std::strcmp(argv[1], "fail") == 0;
  if (argc > 2 || (argc == 2 && !failing)) {
    std::fprintf(stderr, "usage: %s [fail]\n", name);
    std::exit(2);
  }
  lua_State *L = luaL_newstate();
  if (L == nullptr) {
    std::fprintf(stderr, "%s: cannot create Lua state: not enough memory\n",
                 name);
    std::exit(EXIT_FAILURE);
  }
  // Comes before luaL_openlibs, which runs unprotected here and can itself run out of memory.
  panicOnUnprotectedErrors(L);
  luaL_openlibs(L);
  return L;
}

int runChunk(lua_State *L, const char *name, const char *chunk) {
  char chunkName[64];
  // The leading = makes Lua show the name as it stands in messages; past 62 characters it is cut.
  std::snprintf(chunkName, sizeof chunkName, "=%s", name);
  int status = luaL_loadbuffer(L, chunk, std::strlen(chunk), chunkName);
  // A compile error skips the call and leaves its message where lua_pcall would, so one branch
  // below handles both.
  if (status == 0)
    status = lua_pcall(L, 0, 0, 0);
  /* stack: empty, or error message */
  if (status != 0) {
    std::fprintf(stderr, "%s: %s\n", name, lua_tostring(L, -1));
    lua_pop(L, 1);
  }
  return status;
}

const char *failureName(int status) {
  // Other statuses, such as LUA_ERRSYNTAX from runChunk, get the last text.
  return status == LUA_ERRRUN   ? "LUA_ERRRUN"
         : status == LUA_ERRMEM ? "LUA_ERRMEM"
         : status == LUA_ERRERR ? "LUA_ERRERR"
                                : "an unknown status";
}
