// callbridge: runs a script that defines the function `modifyData`, calls it
// with two numbers and a text, and prints the number and the text that it
// returns.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "host.hpp"

namespace {

constexpr char HOST_NAME[] = "callbridge";
constexpr std::size_t ARGUMENT_SIZE = 100;
constexpr char GREETING[] = "Hello to ";
static_assert(sizeof GREETING <= ARGUMENT_SIZE);

// Calls modifyData(x, y, myString), stores its first result through `number`
// and returns a copy of the text of its second, if it has one. The copy is
// ours: the state may collect its own string as soon as it is popped.
HeapBlock load(lua_State *L, const char *fname, int *number, int x, int y,
               const char *myString) {
  runConfigFile(L, fname);
  lua_getfield(L, LUA_GLOBALSINDEX, "modifyData");
  lua_pushnumber(L, x);
  lua_pushnumber(L, y);
  lua_pushstring(L, myString);
  /* stack: modifyData, x, y, myString */
  if (lua_pcall(L, 3, 2, 0) != 0)
    luaL_error(L, "error in function ");
  /* stack: first result, second result */
  const int z = static_cast<int>(lua_tointeger(L, -2));
  std::printf("the number is %d\n", z);
  *number = z;
  std::size_t length = 0;
  const char *text = lua_tolstring(L, -1, &length);
  std::printf("the string is %s\n", text != nullptr ? text : "(null)");
  HeapBlock copy;
  if (text != nullptr) {
    copy = allocate(L, length + 1);
    std::memcpy(copy.get(), text, length + 1);
  }
  lua_pop(L, 1);
  lua_pop(L, 1);
  return copy;
}

} // namespace

int main() {
  LuaState L = newFullState(HOST_NAME);
  const char filename[] = "C:/Dorvale/workspace/functionFile.lua";
  int number = 0;
  const int x = 5;
  const int y = 6;
  const HeapBlock a = allocate(L, ARGUMENT_SIZE);
  std::memcpy(a.get(), GREETING, sizeof GREETING);
  const HeapBlock resultString = load(L, filename, &number, x, y, a.get());
  std::printf("number is %d\n", number);
  std::printf("The String is %s\n",
              resultString ? resultString.get() : "(null)");
  return finishRun(L, HOST_NAME);
}
