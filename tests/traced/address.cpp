// address: calls functions of the C API through their addresses, one kept
// in initialised data and one taken as the program runs, and directly:
// built once as usual and once with -fno-plt, where every call goes
// through a pointer that the dynamic linker fills.
#include <cstdio>

#include <lua.hpp>

namespace {

void (*const pushNil)(lua_State *) = lua_pushnil;

} // namespace

int main() {
  lua_State *L = luaL_newstate();
  if (L == nullptr)
    return 1;
  int (*volatile top)(lua_State *) = lua_gettop;
  pushNil(L);
  lua_pushnil(L);
  std::printf("top %d\n", top(L));
  lua_close(L);
  return 0;
}
