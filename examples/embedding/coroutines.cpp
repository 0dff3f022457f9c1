// coroutines: a Lua function run as a coroutine from C. lua_newthread
// pushes a new thread, a stack of its own in the same state; lua_xmove
// moves values from one stack to another; lua_resume(co, nargs) runs the
// thread until it yields or returns, and leaves on its stack what it
// yielded or returned; a C function suspends it by returning lua_yield.
// Both stacks are shown after each step.
//   coroutines        the producer yields twice, then returns: status 0
//   coroutines fail   the host's second reply is missing, and the producer
//                     raises an error: lua_resume returns LUA_ERRRUN, the
//                     message on the thread's stack, which goes to standard
//                     error; status 1
//   anything else     the usage on standard error, status 2
// Out of memory it ends with the panic line, or with the message after its
// name; status 1.
#include <cstdio>
#include <cstdlib>

#include <lua.hpp>

#include "lesson.hpp"

namespace {

constexpr char NAME[] = "coroutines";

constexpr char SCRIPT[] =
    "function producer(limit)\n"
    "  for i = 1, limit do\n"
    "    local reply = pause(i, i * i)\n"
    "    if reply == nil then error('no reply to ' .. i) end\n"
    "    print('producer got', reply)\n"
    "  end\n"
    "  return 'done', limit\n"
    "end\n";

// pause(...): suspends the coroutine that called it, which yields its
// arguments; what the next lua_resume passes are its results.
int pause(lua_State *L) {
  return lua_yield(L, lua_gettop(L));
}

// Prints the stack's values, bottom first: numbers as integers, strings in
// quotes, any other value by its type.
void showStack(const char *name, lua_State *S) {
  const int top = lua_gettop(S);
  std::printf("  %s (top %d):", name, top);
  for (int i = 1; i <= top; i++) {
    const int type = lua_type(S, i);
    if (type == LUA_TNUMBER)
      std::printf(" %d", static_cast<int>(lua_tointeger(S, i)));
    else if (type == LUA_TSTRING)
      std::printf(" '%s'", lua_tostring(S, i));
    else
      std::printf(" %s", lua_typename(S, type));
  }
  std::printf("\n");
}

void showBoth(const char *step, lua_State *L, lua_State *co) {
  std::printf("%s\n", step);
  showStack("L", L);
  showStack("co", co);
}

// Runs producer(2) as a coroutine, replying to each of its pauses but,
// when failing, the second; returns the status of the last lua_resume.
int runProducer(lua_State *L, bool failing) {
  // The thread stays on L's stack, which keeps it from the collector.
  lua_State *co = lua_newthread(L);
  showBoth("lua_newthread", L, co);
  lua_getfield(L, LUA_GLOBALSINDEX, "producer");
  lua_pushinteger(L, 2);
  /* stack: thread, producer, 2 */
  lua_xmove(L, co, 2);
  /* stack: thread; co's stack: producer, 2 */
  showBoth("lua_xmove(L, co, 2)", L, co);
  int status = lua_resume(co, 1);
  for (int reply = 1; status == LUA_YIELD; reply++) {
    showBoth("lua_resume: LUA_YIELD, with what pause yielded", L, co);
    lua_settop(co, 0);
    const bool replying = !(failing && reply == 2);
    if (replying)
      lua_pushfstring(co, "reply %d", reply);
    /* co's stack: the reply, pause's result, or nothing */
    status = lua_resume(co, replying ? 1 : 0);
  }
  if (status == 0) {
    showBoth("lua_resume: 0, what the producer returned", L, co);
    lua_xmove(co, L, lua_gettop(co));
    showBoth("lua_xmove(co, L, lua_gettop(co))", L, co);
  } else {
    // co is dead, its error message on top of its stack; what lies below
    // it, what is left of its frames, is not the same on every runtime.
    std::fprintf(stderr, "%s: lua_resume: %s: %s\n", NAME, failureName(status),
                 lua_tostring(co, -1));
  }
  return status;
}

} // namespace

int main(int argc, char *argv[]) {
  bool failing = false;
  lua_State *L = openLesson(NAME, argc, argv, failing);
  lua_register(L, "pause", pause);
  int status = luaL_loadbuffer(L, SCRIPT, sizeof SCRIPT - 1, "=coroutines");
  if (status == 0)
    status = lua_pcall(L, 0, 0, 0);
  if (status != 0)
    lua_error(L); // no memory: the panic function ends the program

  status = runProducer(L, failing);
  lua_close(L);
  return status == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
