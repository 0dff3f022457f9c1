// tintprobe: runs a configuration script and prints the components of the
// colour table `background` that it sets, scaled from fractions to integers.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "host.hpp"

namespace {

constexpr char HOST_NAME[] = "tintprobe";
constexpr double MAX_COLOR = 255.0;

// Reads the field `key` of the table on top of the stack and returns it
// multiplied by MAX_COLOR, truncated toward zero.
int getcolorfield(lua_State *L, const char *key) {
  lua_pushstring(L, key);
  /* stack: background, key */
  lua_gettable(L, -2);
  /* stack: background, background[key] */
  if (!lua_isnumber(L, -1))
    luaL_error(L, "invalid component in background color");
  const double component = lua_tonumber(L, -1);
  // The exact product needs up to 61 significant bits, more than a double
  // holds, and rounding can carry it up to a whole number: 0.6 times 255 is
  // 152.99999999999999..., which rounds to 153.0. So it is worked out in
  // integers, where nothing is rounded: |component| is significand *
  // 2^(exponent - 53), with a significand below 2^53 that frexp and ldexp
  // give exactly, so 255 times it fits in 64 bits. Only those two exact
  // functions and integer arithmetic are relied on, not how the CPU rounds
  // (x87 keeps products in wider registers) nor an fma. NaN, the infinities
  // and products outside int give INT_MIN.
  int result = INT_MIN;
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(component), &exponent);
  if (std::isfinite(component) && exponent < 53) { // below 2^52
    const int shift = 53 - exponent;
    const auto significand =
        static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    const std::uint64_t product =
        significand * static_cast<std::uint64_t>(MAX_COLOR);
    const auto magnitude =
        static_cast<std::int64_t>(shift < 64 ? product >> shift : 0);
    const std::int64_t truncated = component < 0 ? -magnitude : magnitude;
    if (truncated >= INT_MIN && truncated <= INT_MAX)
      result = static_cast<int>(truncated);
  }
  lua_pop(L, 1);
  return result;
}

void load(lua_State *L, const char *fname, int *red, int *green, int *blue) {
  runConfigFile(L, fname);
  lua_getfield(L, LUA_GLOBALSINDEX, "background");
  /* stack: background */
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
