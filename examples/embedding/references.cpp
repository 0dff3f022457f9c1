// references: a Lua value that C keeps. luaL_ref pops the value on top into
// a table, here the registry (LUA_REGISTRYINDEX), which only C reaches, and
// returns the number that it lies under; lua_rawgeti pushes it again by
// that number, at any later time; luaL_unref lets it go. The script gives
// the host a callback, which nothing else holds, and the host calls it.
//   references        the callback, called before and after a full
//                     collection, then let go: status 0
//   references fail   then called once more: the error, caught by
//                     lua_pcall, on standard error; status 1
//   anything else     the usage on standard error, status 2
// Out of memory it ends with the panic line, or with the message after its
// name; status 1.
#include <cstdio>
#include <cstdlib>

#include <lua.hpp>

#include "lesson.hpp"

namespace {

constexpr char NAME[] = "references";

constexpr char SCRIPT[] = "local total = 0\n"
                          "setHandler(function(n)\n"
                          "  total = total + n\n"
                          "  return total\n"
                          "end)\n";

// The script's handler: its reference in the registry, or LUA_NOREF.
int handler = LUA_NOREF;

// setHandler(f): keeps f for the host, in place of the handler before.
int setHandler(lua_State *L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  lua_settop(L, 1);
  luaL_unref(L, LUA_REGISTRYINDEX, handler); // does nothing for LUA_NOREF
  handler = luaL_ref(L, LUA_REGISTRYINDEX);
  /* stack: empty; registry[handler]: f */
  std::printf("luaL_ref: the handler is kept in the registry\n");
  return 0;
}

// Calls the handler with n and prints what it returned, or the error.
int callHandler(lua_State *L, int n) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, handler);
  lua_pushinteger(L, n);
  /* stack: handler (nil for LUA_NOREF), n */
  const int status = lua_pcall(L, 1, 1, 0);
  /* stack: result, or error message */
  if (status == 0)
    std::printf("handler(%d) returned %d\n", n,
                static_cast<int>(lua_tointeger(L, -1)));
  else
    std::fprintf(stderr, "%s: %s\n", NAME, lua_tostring(L, -1));
  lua_pop(L, 1);
  return status;
}

} // namespace

int main(int argc, char *argv[]) {
  bool failing = false;
  lua_State *L = openLesson(NAME, argc, argv, failing);
  lua_register(L, "setHandler", setHandler);
  int status = runChunk(L, NAME, SCRIPT);
  if (status == 0)
    status = callHandler(L, 5);
  if (status == 0) {
    lua_gc(L, LUA_GCCOLLECT, 0);
    std::printf("lua_gc: a full collection; the registry still holds it\n");
    status = callHandler(L, 7);
  }
  if (status == 0) {
    luaL_unref(L, LUA_REGISTRYINDEX, handler);
    handler = LUA_NOREF;
    std::printf("luaL_unref: the handler let go, its reference LUA_NOREF\n");
    if (failing)
      status = callHandler(L, 1);
  }
  lua_close(L);
  return status == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
