// sinemod: the Lua library `mylib`, whose function `sin` gives the sine of
// its argument. Loaded as the module file mylib.so (mylib.dll on Windows)
// into any Lua 5.1 process, it works with that process's own Lua library.
#include <cmath>

#include <lua.hpp>

#include "mylib_export.h"

namespace {

// Anything that is not a number or a numeric string counts as 0. The sine
// is the platform's, as math.sin's is.
int l_sin(lua_State *L) {
  const double d = lua_tonumber(L, 1);
  lua_pushnumber(L, std::sin(d));
  /* stack: arguments, sine */
  return 1;
}

constexpr luaL_Reg mylib[] = {{"sin", l_sin}, {nullptr, nullptr}};

} // namespace

// The one symbol the module exports, found by the package library when a
// script loads the module under the name mylib.
extern "C" MYLIB_EXPORT int luaopen_mylib(lua_State *L) {
  luaL_register(L, "mylib", mylib);
  /* stack: arguments, table mylib */
  return 1;
}
