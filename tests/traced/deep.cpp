// deep: a stack of many values, 7000 or as many as its argument says, and
// a string longer than the trace shows.
//   deep [VALUES]
#include <cstdio>
#include <cstdlib>
#include <string>

#include <lua.hpp>

int main(int argc, char **argv) {
  const int values = argc > 1 ? std::atoi(argv[1]) : 7000;
  lua_State *L = luaL_newstate();
  // Room for the values and the string.
  if (L == nullptr || !lua_checkstack(L, values + 1))
    return 1;
  for (int i = 1; i <= values; i++)
    lua_pushinteger(L, i);
  const std::string longText(100, 'x');
  lua_pushstring(L, longText.c_str());
  std::printf("top %d\n", lua_gettop(L));
  lua_close(L);
  return 0;
}
