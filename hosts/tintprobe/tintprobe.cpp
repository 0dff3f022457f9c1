// tintprobe: runs a configuration script and prints the components of the
// colour table `background` that it sets, scaled from fractions to integers.
#include <climits>
#include <cmath>
#include <cstdio>

#include "host.hpp"

namespace {

constexpr char HOST_NAME[] = "tintprobe";
constexpr double MAX_COLOR = 255.0;

// Reads the field `key` of the table on top of the stack and returns it
// multiplied by MAX_COLOR, truncated toward zero.
int getcolorfield(lua_State *L, const char *key) {
  lua_pushstring(L, key);
  lua_gettable(L, -2);
  if (!lua_isnumber(L, -1))
    luaL_error(L, "invalid component in background color");
  const double component = lua_tonumber(L, -1);
  // The exact product needs up to 61 significant bits, more than a double
  // holds, and rounding can carry it up to a whole number: 0.6 times 255 is
  // 152.99999999999999..., which rounds to 153.0. std::fma yields the
  // rounding error, so the exact product is rounded + error; unlike long
  // double, which may be no wider than double, this holds on any IEEE
  // platform. All that is asked of fma is the error of a product with 255,
  // which a correctly rounded fma gives exactly, and so does mingw-w64's,
  // which is not correctly rounded in general (the tests check this of the
  // platform's own). Where the rounded product is whole and the error
  // points toward zero, the exact product truncates to one step less.
  const double rounded = component * MAX_COLOR;
  const double error = std::fma(component, MAX_COLOR, -rounded);
  double truncated = std::trunc(rounded);
  if (truncated == rounded && error * rounded < 0)
    truncated -= std::copysign(1.0, rounded);
  // Converting a value outside int is undefined; NaN fails both tests.
  int result = INT_MIN;
  if (truncated >= INT_MIN && truncated <= INT_MAX)
    result = static_cast<int>(truncated);
  lua_pop(L, 1);
  return result;
}

void load(lua_State *L, const char *fname, int *red, int *green, int *blue) {
  runConfigFile(L, fname);
  lua_getfield(L, LUA_GLOBALSINDEX, "background");
  if (lua_type(L, -1) != LUA_TTABLE)
    luaL_error(L, "'background' is not a table\n");
  const int r = getcolorfield(L, "r");
  const int g = getcolorfield(L, "g");
  const int b = getcolorfield(L, "b");
  *red = r;
  *green = g;
  *blue = b;
}

} // namespace

int main() {
  LuaState L = newFullState(HOST_NAME);
  const char filename[] = "C:/Dorvale/workspace/configTable.lua";
  int red = 0;
  int green = 0;
  int blue = 0;
  load(L, filename, &red, &green, &blue);
  std::printf("red is %d\n", red);
  std::printf("green is %d\n", green);
  std::printf("blue is %d", blue);
  return finishRun(L, HOST_NAME);
}
