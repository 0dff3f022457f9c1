// api_calls CALLS: makes exactly CALLS calls of the Lua C API, a mix of what
// a host makes (pushes, a table's sets and gets, a conversion, a look at the
// type and at the top, a reset of the stack), and prints the sum that they
// came to. CALLS is a multiple of ten from ten on. The bench runs it plain
// and under the tracer, whose trace then has one line for each call, for
// what the tracer adds to a call.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <lua.hpp>

namespace {

// The calls of one pass of the loop; the state's set-up and its end make as
// many together.
constexpr long CALLS_PER_PASS = 10;

// The table's keys go round 1 to KEYS, so that it stays small.
constexpr long KEYS = 16;

// Sets t[key] and reads it back: ten calls, with the table alone on the
// stack before and after. Returns the value read, or 0 if the stack was not
// as expected.
double pass(lua_State *L, long i) {
  const auto key = static_cast<lua_Integer>(i % KEYS + 1);
  lua_pushinteger(L, key);
  lua_pushnumber(L, static_cast<lua_Number>(i) / 2);
  lua_settable(L, 1);
  lua_pushinteger(L, key);
  lua_gettable(L, 1);
  const lua_Number value = lua_tonumber(L, -1);
  lua_getfield(L, 1, "name");
  /* stack: table, value, name */
  const bool named = lua_type(L, -1) == LUA_TSTRING;
  const bool asExpected = lua_gettop(L) == 3;
  lua_settop(L, 1);
  return named && asExpected ? value : 0;
}

// The number of calls from the command line; 0 when it is not one.
long callsFrom(int argc, char **argv) {
  if (argc != 2)
    return 0;
  char *end = nullptr;
  errno = 0;
  const long calls = std::strtol(argv[1], &end, 10);
  if (errno != 0 || end == argv[1] || *end != '\0' || calls < CALLS_PER_PASS ||
      calls % CALLS_PER_PASS != 0)
    return 0;
  return calls;
}

} // namespace

int main(int argc, char **argv) {
  const long calls = callsFrom(argc, argv);
  if (calls == 0) {
    std::fprintf(stderr, "usage: %s CALLS, a multiple of %ld\n", argv[0],
                 CALLS_PER_PASS);
    return 2;
  }
  // Set-up, four calls.
  lua_State *L = luaL_newstate();
  if (L == nullptr) {
    std::fprintf(stderr, "%s: cannot create a Lua state\n", argv[0]);
    return EXIT_FAILURE;
  }
  lua_newtable(L);
  lua_pushstring(L, "bench");
  lua_setfield(L, 1, "name");
  double sum = 0;
  for (long i = 1; i < calls / CALLS_PER_PASS; ++i)
    sum += pass(L, i);
  // The end, six calls: the sum goes into the table and is read back.
  lua_pushnumber(L, sum);
  lua_setfield(L, 1, "sum");
  lua_getfield(L, 1, "sum");
  std::printf("%.17g\n", lua_tonumber(L, -1));
  lua_settop(L, 0);
  lua_close(L);
  return EXIT_SUCCESS;
}
