// exceptions: on LuaJIT, a C++ exception thrown by a C function that Lua
// called unwinds through Lua and the tracer to the program's catch; then a
// call at the left margin.
#include <cstdio>
#include <stdexcept>

#include <lua.hpp>

namespace {

int throwing(lua_State *L) {
  lua_pushinteger(L, 1);
  throw std::runtime_error("thrown");
}

} // namespace

int main() {
  lua_State *L = luaL_newstate();
  if (L == nullptr)
    return 1;
  luaL_openlibs(L);
  try {
    lua_pushcfunction(L, throwing);
    lua_call(L, 0, 0);
  } catch (const std::exception &e) {
    std::printf("caught: %s\n", e.what());
  }
  lua_settop(L, 0);
  std::printf("top %d\n", lua_gettop(L));
  lua_close(L);
  return 0;
}
