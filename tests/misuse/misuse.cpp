// misuse: makes one call of the Lua C API, named by its argument, on a
// stack that holds the number 42, and prints what the stack holds after
// it. `keep` keeps the API's rules; the others break one, as a host with
// that fault would, and go on as it would. A runtime that checks its API
// calls ends the program at that call instead, with the check's message.
//   misuse keep | past-top | not-a-table
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <lua.hpp>

namespace {

struct StateCloser {
  void operator()(lua_State *L) const { lua_close(L); }
};

constexpr lua_Integer ON_STACK = 42;

// Whether the call named `misuse` was made.
bool call(lua_State *L, const char *misuse) {
  if (std::strcmp(misuse, "keep") == 0) {
    lua_pushinteger(L, lua_tointeger(L, -1)); /* stack: 42, 42 */
  } else if (std::strcmp(misuse, "past-top") == 0) {
    // The stack holds one value: there is no second from the top.
    lua_pushinteger(L, lua_tointeger(L, -2));
  } else if (std::strcmp(misuse, "not-a-table") == 0) {
    lua_pushnil(L); /* stack: 42, nil */
    lua_rawget(L, -2);
  } else {
    return false;
  }
  return true;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fputs("usage: misuse keep|past-top|not-a-table\n", stderr);
    return EXIT_FAILURE;
  }
  const std::unique_ptr<lua_State, StateCloser> state{luaL_newstate()};
  lua_State *L = state.get();
  if (L == nullptr) {
    std::fputs("misuse: not enough memory\n", stderr);
    return EXIT_FAILURE;
  }
  lua_pushinteger(L, ON_STACK);
  if (!call(L, argv[1])) {
    std::fprintf(stderr, "misuse: no call named %s\n", argv[1]);
    return EXIT_FAILURE;
  }
  for (int index = 1; index <= lua_gettop(L); ++index)
    std::printf("%s\n", lua_typename(L, lua_type(L, index)));
  return EXIT_SUCCESS;
}
