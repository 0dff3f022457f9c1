// broken: a host with a fault that embedders make, for luahosts-trace
// --check to find. It calls the script's average(...) with a day of hourly
// readings as its arguments, pushed in a loop that never asks for the room:
// the host's own level of the stack, like the frame of each C function, is
// promised LUA_MINSTACK (20) values, and the loop pushes the function and
// 24 readings. Lua 5.1.5 happens to have the room and LuaJIT 2.1 grows its
// stack at every push, so the run looks right; a Lua 5.1 that checks its
// API calls ends it at the 21st value.
//   broken          the average of the readings: status 0
//   broken fail     the same: its plain run is already the broken one
//   anything else   the usage on standard error, status 2
// Out of memory it ends with the panic line, or with the message after its
// name; status 1.
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include <lua.hpp>

#include "lesson.hpp"

namespace {

constexpr char NAME[] = "broken";

constexpr char SCRIPT[] = "function average(...)\n"
                          "  local sum = 0\n"
                          "  for i = 1, select('#', ...) do\n"
                          "    sum = sum + select(i, ...)\n"
                          "  end\n"
                          "  return sum / select('#', ...)\n"
                          "end\n";

// A day of readings, one an hour.
constexpr int HOURLY[] = {11, 10, 10, 9,  9,  9,  10, 12, 14, 16, 18, 19,
                          20, 21, 21, 20, 19, 17, 15, 14, 13, 12, 12, 11};

// Calls average with every reading and prints what it returns; prints the
// error instead when the call fails. Returns lua_pcall's status.
int printAverage(lua_State *L, const int *readings, int count) {
  lua_getglobal(L, "average");
  for (int i = 0; i < count; ++i)
    lua_pushinteger(L, readings[i]);
  /* stack: average, readings[0], ..., readings[count - 1] */
  const int status = lua_pcall(L, count, 1, 0);
  /* stack: the average, or error message */
  if (status == 0)
    std::printf("average of %d readings: %s\n", count, lua_tostring(L, -1));
  else
    std::fprintf(stderr, "%s: %s\n", NAME, lua_tostring(L, -1));
  lua_pop(L, 1);
  return status;
}

} // namespace

int main(int argc, char *argv[]) {
  bool failing = false;
  lua_State *L = openLesson(NAME, argc, argv, failing);
  int status = runChunk(L, NAME, SCRIPT);
  if (status == 0)
    status = printAverage(L, HOURLY, static_cast<int>(std::size(HOURLY)));
  lua_close(L);
  return status == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
