// upvalues: C functions with state of their own. lua_pushcclosure pops n
// values into a new C function as its upvalues; each call reaches them at
// the pseudo-indices lua_upvalueindex(1) to lua_upvalueindex(n), and may
// replace them. The host makes two counters of one C function, each with a
// count and a step of its own, and the script calls them.
//   upvalues        the two counters count apart: status 0
//   upvalues fail   then one is given a step that is no number: the
//                   argument error, caught by lua_pcall, on standard error;
//                   status 1
//   anything else   the usage on standard error, status 2
// Out of memory it ends with the panic line, or with the message after its
// name; status 1.
#include <cstdio>
#include <cstdlib>

#include <lua.hpp>

#include "lesson.hpp"

namespace {

constexpr char NAME[] = "upvalues";

constexpr char SCRIPT[] = "print('ones', ones(), ones(), ones())\n"
                          "print('tens', tens(), tens())\n"
                          "print('ones', ones(5), ones())\n"
                          "print('tens', tens())\n";
constexpr char FAILING_CHUNK[] = "print('tens', tens('ten'))\n";

// Every counter's function, called as counter([step]): adds the step
// given, or else its own, to its count and returns the new count. Upvalue
// 1 holds the count, upvalue 2 the step.
int count(lua_State *L) {
  const lua_Integer step =
      luaL_optinteger(L, 1, lua_tointeger(L, lua_upvalueindex(2)));
  const lua_Integer total = lua_tointeger(L, lua_upvalueindex(1)) + step;
  lua_pushinteger(L, total);
  lua_pushvalue(L, -1);
  /* stack: [step,] total, total */
  lua_replace(L, lua_upvalueindex(1));
  return 1;
}

// Sets the global `name` to a new counter from `start` by `step`.
void setCounter(lua_State *L, const char *name, int start, int step) {
  lua_pushinteger(L, start);
  lua_pushinteger(L, step);
  /* stack: start, step */
  lua_pushcclosure(L, count, 2);
  /* stack: counter */
  lua_setglobal(L, name);
}

} // namespace

int main(int argc, char *argv[]) {
  bool failing = false;
  lua_State *L = openLesson(NAME, argc, argv, failing);
  setCounter(L, "ones", 0, 1);
  setCounter(L, "tens", 100, 10);

  int status = runChunk(L, NAME, SCRIPT);
  if (status == 0 && failing)
    status = runChunk(L, NAME, FAILING_CHUNK);
  lua_close(L);
  return status == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
