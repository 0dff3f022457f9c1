// plugin: a library that the program loads itself, linked to the Lua
// library: it makes the calls.
#include <lua.hpp>

extern "C" int plugin_entry(int value) {
  lua_State *L = luaL_newstate();
  if (L == nullptr)
    return -1;
  lua_pushinteger(L, value);
  lua_pushvalue(L, -1);
  const int sum = static_cast<int>(lua_tointeger(L, -1) + lua_tointeger(L, -2));
  lua_close(L);
  return sum;
}
