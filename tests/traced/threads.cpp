// threads: two threads of the program, each with a state of its own, make
// calls that put numbers and strings on the stack, and call a C function
// from Lua that raises an error which Lua's pcall catches; the main thread
// prints what each got.
#include <cstdio>
#include <thread>

#include <lua.hpp>

namespace {

constexpr int ROUNDS = 500;

int checkNumber(lua_State *L) {
  lua_pushnumber(L, luaL_checknumber(L, 1) * 2);
  return 1;
}

// What the thread's calls give, added up.
long work() {
  lua_State *L = luaL_newstate();
  if (L == nullptr)
    return -1;
  luaL_openlibs(L);
  lua_register(L, "check", checkNumber);
  long sum = 0;
  for (int i = 0; i < ROUNDS; i++) {
    lua_pushnumber(L, i + 0.25);
    lua_pushinteger(L, i);
    lua_pushstring(L, "text");
    sum += static_cast<long>(lua_tointeger(L, -2));
    lua_settop(L, 0);
    if (luaL_loadstring(L, "return pcall(check, 'no number'), check(1)") == 0 &&
        lua_pcall(L, 0, 2, 0) == 0)
      sum += static_cast<long>(lua_tointeger(L, -1));
    lua_settop(L, 0);
  }
  lua_close(L);
  return sum;
}

} // namespace

int main() {
  long first = 0;
  long second = 0;
  std::thread one([&] { first = work(); });
  std::thread two([&] { second = work(); });
  one.join();
  two.join();
  std::printf("%ld %ld\n", first, second);
  return 0;
}
