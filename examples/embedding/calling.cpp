// calling: calls Lua functions from C. lua_call passes an error on to the
// protected call further out; lua_pcall is one: it returns a status and
// leaves the message, which a message handler can add to; LUA_MULTRET keeps
// every result; lua_cpcall runs a C function protected.
//   calling        every call gives what it should: status 0
//   calling fail   the lua_call in the C function that lua_cpcall runs
//                  meets an error: its message on standard error, status 1
//   anything else  the usage on standard error, status 2
// Out of memory it ends with the panic line, or with the message after its
// name; status 1.
#include <cstdio>
#include <cstdlib>

#include <lua.hpp>

#include "lesson.hpp"

namespace {

constexpr char NAME[] = "calling";

constexpr char SCRIPT[] = "function add(a, b) return a + b end\n"
                          "function check(n)\n"
                          "  if n < 0 then error('negative: ' .. n) end\n"
                          "  return n\n"
                          "end\n"
                          "function upto(n)\n"
                          "  local t = {}\n"
                          "  for i = 1, n do t[i] = i end\n"
                          "  return unpack(t)\n"
                          "end\n";

// Defines the script's functions. Only a want of memory makes it fail:
// lua_error raises it outside any protected call, for the panic function.
void runScript(lua_State *L) {
  if (luaL_loadbuffer(L, SCRIPT, sizeof SCRIPT - 1, "=calling") != 0)
    lua_error(L);
  lua_call(L, 0, 0);
}

// Calls check(n), n negative, with lua_pcall, with debug.traceback as the
// message handler or with none, and prints the message.
void checkProtected(lua_State *L, int n, bool traceback) {
  int handler = 0;
  if (traceback) {
    lua_getfield(L, LUA_GLOBALSINDEX, "debug");
    lua_getfield(L, -1, "traceback");
    lua_remove(L, -2);
    handler = lua_gettop(L);
  }
  lua_getfield(L, LUA_GLOBALSINDEX, "check");
  lua_pushinteger(L, n);
  /* stack: [traceback,] check, n */
  const int status = lua_pcall(L, 1, 1, handler);
  /* stack: [traceback,] error message */
  if (status == LUA_ERRMEM || status == LUA_ERRERR)
    lua_error(L); // memory ran out: for the panic function
  std::printf("lua_pcall%s: check(%d) failed with %s:\n%s\n",
              traceback ? " with debug.traceback" : "", n, failureName(status),
              lua_tostring(L, -1));
  lua_settop(L, 0);
}

// Calls upto(n) for all its results, however many: what lies above the top
// from before the call.
void uptoAll(lua_State *L, int n) {
  const int before = lua_gettop(L);
  lua_getfield(L, LUA_GLOBALSINDEX, "upto");
  lua_pushinteger(L, n);
  lua_call(L, 1, LUA_MULTRET);
  /* stack: the results */
  const int after = lua_gettop(L);
  std::printf("LUA_MULTRET: upto(%d): top %d before, %d after:", n, before,
              after);
  for (int i = before + 1; i <= after; i++)
    std::printf(" %d", static_cast<int>(lua_tointeger(L, i)));
  std::printf("\n");
  lua_settop(L, before);
}

// Run by lua_cpcall, its one argument a light userdata, a pointer to an
// int: replaces the int by check(int). An error in lua_call leaves this
// function there and then, for lua_cpcall to catch. (With no protected
// call at all, the panic function would end the program.)
int checkThrough(lua_State *L) {
  int *n = static_cast<int *>(lua_touserdata(L, 1));
  lua_getfield(L, LUA_GLOBALSINDEX, "check");
  lua_pushinteger(L, *n);
  lua_call(L, 1, 1);
  *n = static_cast<int>(lua_tointeger(L, -1));
  return 0;
}

} // namespace

int main(int argc, char *argv[]) {
  bool failing = false;
  lua_State *L = openLesson(NAME, argc, argv, failing);
  runScript(L);

  lua_getfield(L, LUA_GLOBALSINDEX, "add");
  lua_pushinteger(L, 2);
  lua_pushinteger(L, 3);
  /* stack: add, 2, 3 */
  lua_call(L, 2, 1);
  /* stack: 5 */
  std::printf("lua_call: add(2, 3) is %d\n",
              static_cast<int>(lua_tointeger(L, -1)));
  lua_pop(L, 1);
  checkProtected(L, -1, false);
  checkProtected(L, -1, true);
  uptoAll(L, 3);
  uptoAll(L, 0);

  int n = failing ? -4 : 4;
  const int status = lua_cpcall(L, checkThrough, &n);
  /* stack: empty, or error message */
  if (status == 0)
    std::printf("lua_cpcall: 0, check gave %d through the pointer\n", n);
  else
    std::fprintf(stderr, "%s: lua_cpcall: %s: %s\n", NAME, failureName(status),
                 lua_tostring(L, -1));
  lua_close(L);
  return status == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
