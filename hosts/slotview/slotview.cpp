// slotview: pushes values onto the stack of a bare state, rearranges them
// with the stack operations and prints the whole stack after each step.
#include <cstdio>

#include "host.hpp"

namespace {

constexpr char HOST_NAME[] = "slotview";

// Prints every value on the stack, bottom first, each followed by a space.
void stackDump(lua_State *L) {
  const int top = lua_gettop(L);
  for (int i = 1; i <= top; i++) {
    const int t = lua_type(L, i);
    switch (t) {
    case LUA_TSTRING:
      std::printf("'%s' ", lua_tolstring(L, i, nullptr));
      break;
    case LUA_TBOOLEAN:
      std::fputs(lua_toboolean(L, i) ? "true " : "false ", stdout);
      break;
    case LUA_TNUMBER:
      std::printf("%g ", lua_tonumber(L, i));
      break;
    default:
      std::printf("%s ", lua_typename(L, t));
      break;
    }
  }
}

} // namespace

int main() {
  LuaState L = newBareState(HOST_NAME);
  lua_pushboolean(L, 1);
  lua_pushnumber(L, 10);
  lua_pushnil(L);
  lua_pushstring(L, "hello");
  /* stack: true, 10, nil, 'hello' */
  stackDump(L);
  std::putchar('\n');
  lua_pushvalue(L, -4);
  /* stack: true, 10, nil, 'hello', true */
  stackDump(L);
  std::putchar('\n');
  lua_replace(L, 3);
  /* stack: true, 10, true, 'hello' */
  stackDump(L);
  std::putchar('\n');
  lua_settop(L, 6);
  /* stack: true, 10, true, 'hello', nil, nil */
  stackDump(L);
  std::putchar('\n');
  lua_remove(L, -3);
  /* stack: true, 10, true, nil, nil */
  stackDump(L);
  std::putchar('\n');
  lua_settop(L, -5);
  /* stack: true */
  stackDump(L);
  std::putchar('\n');
  return finishRun(L, HOST_NAME);
}
