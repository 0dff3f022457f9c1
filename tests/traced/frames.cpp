// frames: fills the stack of each kind of frame that a call of the C API
// can be made in to the space that the API promises it, then pushes EXTRA
// values more (0 by default), each with one function: the host's level, C
// functions that Lua calls with arguments, one that lua_cpcall runs, one
// after errors that its protected calls caught, one after luaL_checkstack,
// one after a call with LUA_MULTRET, one in a coroutine before and after
// it yields, a metamethod __gc that lua_close runs, and on LuaJIT, after
// C++ exceptions caught by lua_pcall and by the program. It prints how
// many frames it filled, and what lua_tocfunction and debug.getinfo say of
// a C function, which a tracer must leave as they are.
//   frames [EXTRA]
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <lua.hpp>

namespace {

int extra = 0;
int framesFilled = 0;

// Reads the topmost slot of the frame's space, fills the space up to it
// and pushes `extra` values more, then leaves the stack as it was: the
// frame holds `space` values at most.
void fill(lua_State *L, int space) {
  const int top = lua_gettop(L);
  lua_type(L, space + extra); // site: frames-read
  for (int i = top; i < space + extra; i++)
    lua_pushboolean(L, 1); // site: frames-push
  lua_settop(L, top);
  framesFilled++;
}

// The frame of a C function that got `arguments` values.
int fillOwn(lua_State *L) {
  fill(L, lua_gettop(L) + LUA_MINSTACK);
  return 0;
}

int raises(lua_State *L) {
  return luaL_error(L, "raised with %d values", lua_gettop(L));
}

// Its protected calls of `raises` each get more values than it got: a
// frame of theirs that outlived them would have more space.
int afterErrors(lua_State *L) {
  for (int i = 0; i < 3; i++) {
    lua_pushcfunction(L, raises);
    for (int a = 0; a < 5; a++)
      lua_pushinteger(L, a);
    if (lua_pcall(L, 5, 0, 0) != 0)
      lua_pop(L, 1);
  }
  luaL_dostring(L, "pcall(error, 'from Lua')");
  lua_settop(L, 0);
  fill(L, LUA_MINSTACK);
  return 0;
}

constexpr int ROOM = 30;

int afterCheckstack(lua_State *L) {
  luaL_checkstack(L, ROOM, "no room");
  fill(L, ROOM);
  return 0;
}

constexpr int RESULTS = 25;

int afterMultret(lua_State *L) {
  luaL_loadstring(L, "local t = {} for i = 1, ... do t[i] = i end "
                     "return unpack(t)");
  lua_pushinteger(L, RESULTS);
  lua_call(L, 1, LUA_MULTRET);
  fill(L, RESULTS);
  lua_settop(L, 0);
  return 0;
}

int yields(lua_State *L) {
  fill(L, lua_gettop(L) + LUA_MINSTACK);
  lua_pushinteger(L, 1);
  return lua_yield(L, 1);
}

int collected(lua_State *L) {
  fill(L, lua_gettop(L) + LUA_MINSTACK);
  return 0;
}

int throws(lua_State *L) {
  lua_pushinteger(L, 1);
  throw std::runtime_error("thrown");
}

int afterException(lua_State *L) {
  lua_pushcfunction(L, throws);
  if (lua_pcall(L, 0, 0, 0) != 0)
    lua_pop(L, 1);
  fill(L, LUA_MINSTACK);
  return 0;
}

bool onLuaJIT(lua_State *L) {
  lua_getglobal(L, "jit");
  const bool is = lua_istable(L, -1);
  lua_pop(L, 1);
  return is;
}

// What a program sees of a C function that it handed Lua.
void describe(lua_State *L) {
  lua_pushcfunction(L, fillOwn);
  std::printf("lua_tocfunction gives it back: %d\n",
              lua_tocfunction(L, -1) == fillOwn);
  lua_setglobal(L, "fillOwn");
  luaL_dostring(L, "local i = debug.getinfo(fillOwn, 'Snlu') "
                   "print(i.what, i.source, i.short_src, i.linedefined, "
                   "i.currentline, i.nups, i.name)");
}

} // namespace

int main(int argc, char **argv) {
  extra = argc > 1 ? std::atoi(argv[1]) : 0;
  lua_State *L = luaL_newstate();
  if (L == nullptr)
    return 1;
  luaL_openlibs(L);
  lua_settop(L, 0);
  fill(L, LUA_MINSTACK);

  lua_pushcfunction(L, fillOwn);
  lua_pushinteger(L, 1);
  lua_pushinteger(L, 2);
  lua_pushinteger(L, 3);
  lua_call(L, 3, 0);
  lua_cpcall(L, fillOwn, nullptr);
  lua_pushcfunction(L, fillOwn);
  lua_setglobal(L, "fillOwn");
  luaL_dostring(L, "fillOwn() fillOwn(1, 2, 3, 4, 5, 6, 7, 8, 9, 10)");
  lua_pushcfunction(L, afterErrors);
  lua_call(L, 0, 0);
  lua_pushcfunction(L, afterCheckstack);
  lua_call(L, 0, 0);
  lua_pushcfunction(L, afterMultret);
  lua_call(L, 0, 0);

  // A coroutine that C resumes, and one that Lua does.
  lua_State *co = lua_newthread(L);
  lua_pushcfunction(L, yields);
  lua_setglobal(L, "yields");
  luaL_loadstring(co, "yields(1) yields(1, 2) return 'done'");
  while (lua_resume(co, 0) == LUA_YIELD)
    lua_settop(co, 0);
  lua_settop(co, 0);
  fill(co, LUA_MINSTACK);
  lua_settop(L, 0);
  luaL_dostring(L, "local co = coroutine.wrap(function() yields() "
                   "fillOwn(1) yields(1, 2, 3) end) co() co() co()");

  if (onLuaJIT(L)) {
    lua_pushcfunction(L, afterException);
    lua_call(L, 0, 0);
    try {
      lua_pushcfunction(L, throws);
      lua_call(L, 0, 0);
    } catch (const std::exception &) {
      lua_settop(L, 0);
      fill(L, LUA_MINSTACK);
    }
  }

  describe(L);
  lua_settop(L, 0);
  lua_newuserdata(L, 1);
  lua_newtable(L);
  lua_pushcfunction(L, collected);
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);
  lua_setglobal(L, "collected");
  const int filled = framesFilled;
  lua_close(L);
  std::printf("frames filled: %d, and one by __gc\n", filled);
  return framesFilled == filled + 1 ? 0 : 2;
}
