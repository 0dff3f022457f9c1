// cfunctions: C functions that Lua calls. lua_register makes one a global,
// luaL_register a table of them from a list of luaL_Reg; luaL_check* and
// luaL_opt* read their arguments, raising an argument error for a wrong
// one; a function returns as many results as it pushes; the host sets a
// global and a field from C before the script runs.
//   cfunctions        the script calls each function: status 0
//   cfunctions fail   then passes mathx.sum a string: the argument error,
//                     caught by lua_pcall, on standard error; status 1
//   anything else     the usage on standard error, status 2
// Out of memory it ends with the panic line, or with the message after its
// name; status 1.
#include <cstdio>
#include <cstdlib>

#include <lua.hpp>

#include "lesson.hpp"

namespace {

constexpr char NAME[] = "cfunctions";

constexpr char SCRIPT[] =
    "print(greet('C'))\n"
    "print(greet('Lua', 'goodbye'))\n"
    "print('sum', mathx.sum(1, 2, 3, 4))\n"
    "print('divmod', mathx.divmod(17, 5))\n"
    "print('clamp', mathx.clamp(150), mathx.clamp(-3, 1))\n"
    "print('answer', answer, 'version', mathx.version)\n";
constexpr char FAILING_CHUNK[] = "print('sum', mathx.sum('ten', 2))\n";

// greet(name [, greeting]): one result, the greeting "hello" by default.
int greet(lua_State *L) {
  const char *name = luaL_checkstring(L, 1);
  const char *greeting = luaL_optstring(L, 2, "hello");
  lua_pushfstring(L, "%s, %s", greeting, name);
  return 1;
}

// mathx.sum(...): the sum of any number of numbers.
int sum(lua_State *L) {
  const int n = lua_gettop(L);
  lua_Number total = 0;
  for (int i = 1; i <= n; i++)
    total += luaL_checknumber(L, i);
  lua_pushnumber(L, total);
  return 1;
}

// mathx.divmod(a, b): two results, the quotient and the remainder.
int divmod(lua_State *L) {
  const lua_Integer a = luaL_checkinteger(L, 1);
  const lua_Integer b = luaL_checkinteger(L, 2);
  luaL_argcheck(L, b > 0, 2, "not a positive divisor");
  lua_pushinteger(L, a / b);
  lua_pushinteger(L, a % b);
  return 2;
}

// mathx.clamp(x [, low [, high]]): x within low and high, 0 and 100 by
// default.
int clamp(lua_State *L) {
  const lua_Integer x = luaL_checkinteger(L, 1);
  const lua_Integer low = luaL_optinteger(L, 2, 0);
  const lua_Integer high = luaL_optinteger(L, 3, 100);
  lua_pushinteger(L, x < low ? low : x > high ? high : x);
  return 1;
}

constexpr luaL_Reg MATHX[] = {
    {"sum", sum}, {"divmod", divmod}, {"clamp", clamp}, {nullptr, nullptr}};

// Gives the script its globals: the function greet, the table mathx of
// functions with a field version, and the number answer.
void registerFunctions(lua_State *L) {
  lua_register(L, "greet", greet);
  luaL_register(L, "mathx", MATHX);
  /* stack: mathx */
  lua_pushinteger(L, 2);
  lua_setfield(L, -2, "version");
  lua_pop(L, 1);
  lua_pushinteger(L, 42);
  lua_setglobal(L, "answer");
  /* stack: empty */
}

} // namespace

int main(int argc, char *argv[]) {
  bool failing = false;
  lua_State *L = openLesson(NAME, argc, argv, failing);
  registerFunctions(L);

  int status = runChunk(L, NAME, SCRIPT);
  if (status == 0 && failing)
    status = runChunk(L, NAME, FAILING_CHUNK);
  lua_close(L);
  return status == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
