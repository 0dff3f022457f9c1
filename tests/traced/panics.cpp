// panics: many states, each with a panic function of its own that says
// which state it belongs to and jumps back to main; each state gets an
// unprotected error on a thread of its own, one made from C, then one that
// Lua made with coroutine.create. Then the program sets a panic function
// on a thread, puts the one before it back, and lets the error that comes
// next end the program through it.
#include <array>
#include <csetjmp>
#include <cstdio>
#include <utility>

#include <lua.hpp>

namespace {

constexpr int STATES = 20;

std::jmp_buf back;
int panicking = 0; // the state whose panic function runs

template <int N> int panicOf(lua_State *L) {
  std::printf("panic of state %d: %s\n", N, lua_tostring(L, -1));
  panicking = N;
  std::longjmp(back, 1);
}

template <int... N>
std::array<lua_CFunction, sizeof...(N)>
panicsOf(std::integer_sequence<int, N...>) {
  return {&panicOf<N>...};
}

const auto PANICS = panicsOf(std::make_integer_sequence<int, STATES>{});

int endingPanic(lua_State *L) {
  std::printf("the restored panic function: %s\n", lua_tostring(L, -1));
  std::fflush(stdout);
  return 0; // the library ends the program
}

int other(lua_State *) {
  return 0;
}

// An error on the thread, which no protected call catches: calling nil.
void failOn(lua_State *thread) {
  lua_pushnil(thread);
  lua_call(thread, 0, 0);
}

} // namespace

int main() {
  lua_State *states[STATES];
  for (int n = 0; n < STATES; n++) {
    states[n] = luaL_newstate();
    if (states[n] == nullptr)
      return 1;
    luaL_openlibs(states[n]);
    lua_atpanic(states[n], PANICS[n]);
  }
  for (int n = STATES - 1; n >= 0; n--) {
    lua_State *L = states[n];
    if (setjmp(back) == 0)
      failOn(lua_newthread(L));
    lua_settop(L, 0);
    if (setjmp(back) == 0 &&
        luaL_dostring(L, "co = coroutine.create(function() end)") == 0) {
      lua_getglobal(L, "co");
      failOn(lua_tothread(L, -1));
    }
    lua_settop(L, 0);
  }
  lua_State *L = states[0];
  lua_atpanic(L, endingPanic);
  lua_State *thread = lua_newthread(L);
  const lua_CFunction before = lua_atpanic(thread, other);
  std::printf("the thread had the state's panic function: %s\n",
              before == endingPanic ? "yes" : "no");
  lua_atpanic(thread, before);
  for (int n = 1; n < STATES; n++)
    lua_close(states[n]);
  failOn(thread);
  return 0;
}
