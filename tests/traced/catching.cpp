// catching: a C function that raises an error, in every way the program
// or Lua can catch it; after each, a call of the program's own whose line
// must stand at the left margin. `unprotected` last: an error that no
// protected call catches, through a panic function of the program's own
// that jumps back.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <lua.hpp>

namespace {

// Raises through luaL_checknumber, unless its argument is a number.
int needsNumber(lua_State *L) {
  lua_pushnumber(L, luaL_checknumber(L, 1));
  return 1;
}

// Raises through luaL_argerror.
int badArgument(lua_State *L) {
  return luaL_argerror(L, 1, "not wanted");
}

// Raises through a Lua function that it calls.
int callsRaising(lua_State *L) {
  lua_getglobal(L, "error");
  lua_pushstring(L, "from Lua");
  lua_call(L, 1, 0);
  return 0;
}

// Raises with luaL_error, inside a coroutine.
int raisesInCoroutine(lua_State *L) {
  return luaL_error(L, "in a coroutine");
}

int protectedNeedsNumber(lua_State *L) {
  lua_pushcfunction(L, needsNumber);
  lua_pushstring(L, "x");
  lua_call(L, 1, 1);
  return 0;
}

std::jmp_buf back;

int jumpingPanic(lua_State *L) {
  std::printf("panic: %s\n", lua_tostring(L, -1));
  std::longjmp(back, 1);
}

void marker(lua_State *L, const char *way) {
  std::printf("%s: top %d\n", way, lua_gettop(L));
  lua_settop(L, 0);
}

void inLua(lua_State *L, const char *way, const char *chunk) {
  if (luaL_dostring(L, chunk) != 0)
    std::printf("%s failed: %s\n", way, lua_tostring(L, -1));
  else
    std::printf("%s: %s\n", way, lua_tostring(L, -1));
  marker(L, way);
}

} // namespace

int main() {
  lua_State *L = luaL_newstate();
  if (L == nullptr)
    return 1;
  luaL_openlibs(L);
  lua_register(L, "needsNumber", needsNumber);
  lua_register(L, "badArgument", badArgument);
  lua_register(L, "callsRaising", callsRaising);
  lua_register(L, "raisesInCoroutine", raisesInCoroutine);

  lua_pushcfunction(L, needsNumber);
  lua_pushstring(L, "x");
  std::printf("lua_pcall: %d\n", lua_pcall(L, 1, 1, 0));
  marker(L, "lua_pcall");

  std::printf("lua_cpcall: %d\n", lua_cpcall(L, protectedNeedsNumber, nullptr));
  marker(L, "lua_cpcall");

  inLua(L, "pcall", "return select(2, pcall(needsNumber, 'x'))");
  inLua(L, "argerror", "return select(2, pcall(badArgument))");
  inLua(L, "lua_call", "return select(2, pcall(callsRaising))");
  inLua(L, "xpcall",
        "return select(2, xpcall(function() needsNumber('x') end, "
        "function(m) return 'handled: ' .. m end))");
  inLua(L, "coroutine.resume",
        "co = coroutine.create(function() raisesInCoroutine() end) "
        "return select(2, coroutine.resume(co))");
  lua_getglobal(L, "co");
  std::printf("the coroutine's top: %d\n", lua_gettop(lua_tothread(L, -1)));
  marker(L, "coroutine");

  lua_atpanic(L, jumpingPanic);
  if (setjmp(back) == 0) {
    lua_pushcfunction(L, needsNumber);
    lua_pushstring(L, "x");
    lua_call(L, 1, 1);
  }
  marker(L, "unprotected");
  lua_close(L);
  return 0;
}
