// raising: a module whose function raises its argument with luaL_error,
// which puts the position of the Lua code that called it in front.
#include <lua.hpp>

namespace {

int raise(lua_State *L) {
  return luaL_error(L, "raised: %s", luaL_checkstring(L, 1));
}

const luaL_Reg RAISING[] = {{"raise", raise}, {nullptr, nullptr}};

} // namespace

extern "C" int luaopen_raising(lua_State *L) {
  luaL_register(L, "raising", RAISING);
  return 1;
}
