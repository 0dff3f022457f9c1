// sizeprobe: runs a configuration script and prints the numeric globals
// `width` and `height` that it sets.
#include <cstdio>

#include "host.hpp"

namespace {

constexpr char HOST_NAME[] = "sizeprobe";

void load(lua_State *L, const char *fname, int *w, int *h) {
  runConfigFile(L, fname);
  lua_getfield(L, LUA_GLOBALSINDEX, "width");
  lua_getfield(L, LUA_GLOBALSINDEX, "height");
  /* stack: width, height */
  if (!lua_isnumber(L, -2))
    luaL_error(L, "'width' should be a number\n");
  if (!lua_isnumber(L, -1))
    luaL_error(L, "'height' should be a number\n");
  // The library decides how a fraction becomes an integer; so do we.
  *w = static_cast<int>(lua_tointeger(L, -2));
  *h = static_cast<int>(lua_tointeger(L, -1));
}

} // namespace

int main() {
  LuaState L = newFullState(HOST_NAME);
  const char filename[] = "C:/Dorvale/workspace/widthHeight.lua";
  int width = 0;
  int height = 0;
  load(L, filename, &width, &height);
  std::printf("width is %d\n\n", width);
  std::printf("height is %d", height);
  return finishRun(L, HOST_NAME);
}
