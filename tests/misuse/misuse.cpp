// misuse: makes one call of the Lua C API that breaks one of its rules,
// named by its argument, on a state whose stack holds the number 42, and
// prints what the stack holds after it: the cases by which the tests know
// what luahosts-trace --check reports, and what the checked runtimes stop.
// `keep` keeps the rules; each other case's call (or the head of a C
// function that returns too much) is on a line of its own that ends with
// the comment "misuse: CASE", CASE being
// the name of the check that it breaks (tools/trace/checks.def), then "/" and
// what sets it apart where one check has more than one case. A runtime that
// checks its API calls ends the program at that call instead, with the check's
// message; a stock runtime goes on as a host with that fault would, and the
// same way on every run: the states keep every block that they were given until
// the program ends, zeroed when given, so that no misuse reads memory that
// another part of the program changed, or that the C library reused.
//   misuse CASE    runs the case
//   misuse list    prints the cases' names, one a line
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>
#include <vector>

#include <lua.hpp>

namespace {

constexpr lua_Integer ON_STACK = 42;
// Pushed and popped, so that the slot above the top holds a known value.
constexpr lua_Integer ABOVE_TOP = 7;
// More than the LUA_MINSTACK values that the host's level is promised.
constexpr int PUSHES_PAST_SPACE = 25;
// Far more runs of one site, each leaving one more value, than the
// tracer's warning waits for, and far fewer values than a stack can hold.
constexpr int GROWING_RUNS = 4000;

// The blocks of a state: each given zeroed and kept, freed or not, until
// the keeper goes.
class Keeper {
public:
  void *reallocate(void *block, std::size_t old, std::size_t size) {
    if (size == 0)
      return nullptr; // kept: a call after lua_close still finds it
    try {
      const std::unique_ptr<std::byte[]> &fresh =
          blocks_.emplace_back(std::make_unique<std::byte[]>(size));
      if (block != nullptr)
        std::memcpy(fresh.get(), block, std::min(old, size));
      return fresh.get();
    } catch (const std::bad_alloc &) {
      return nullptr; // the library raises its memory error
    }
  }

private:
  std::vector<std::unique_ptr<std::byte[]>> blocks_;
};

void *keep(void *keeper, void *block, std::size_t old, std::size_t size) {
  return static_cast<Keeper *>(keeper)->reallocate(block, old, size);
}

// A new state with the same keeper as L.
lua_State *newStateBeside(lua_State *L) {
  void *keeper = nullptr;
  const lua_Alloc allocate = lua_getallocf(L, &keeper);
  return lua_newstate(allocate, keeper);
}

int panic(lua_State *L) {
  std::fprintf(stderr, "misuse: %s\n", lua_tostring(L, -1));
  return 0; // the library ends the program
}

void printStack(lua_State *L) {
  for (int index = 1; index <= lua_gettop(L); ++index)
    std::printf("%s\n", lua_typename(L, lua_type(L, index)));
}

// What a case leaves: the state open, whose stack main prints and which
// it closes, or closed already.
enum class After { Open, Closed };

After keepTheRules(lua_State *L) {
  lua_pushinteger(L, lua_tointeger(L, -1)); /* stack: 42, 42 */
  return After::Open;
}

After zeroIndex(lua_State *L) {
  lua_pushinteger(L, ABOVE_TOP);
  lua_pop(L, 1);       /* stack: 42 (7 above it) */
  lua_pushvalue(L, 0); // misuse: zero-index
  return After::Open;
}

After pastSpace(lua_State *L) {
  constexpr int past = LUA_MINSTACK + 1;
  const lua_Integer value = lua_tointeger(L, past); // misuse: past-space
  lua_pushinteger(L, value);
  return After::Open;
}

// The stack holds one value: there is no second from the top.
After belowBottom(lua_State *L) {
  const lua_Integer value = lua_tointeger(L, -2); // misuse: below-bottom
  lua_pushinteger(L, value);
  return After::Open;
}

// The top far below the bottom, which only lua_close puts right.
After pseudoIndex(lua_State *L) {
  lua_settop(L, LUA_REGISTRYINDEX); // misuse: pseudo-index
  return After::Open;
}

int secondUpvalue(lua_State *L) {
  lua_pushvalue(L, lua_upvalueindex(2)); // misuse: upvalue-index
  return 1;
}

After upvalueIndex(lua_State *L) {
  lua_pushinteger(L, 1);
  lua_pushcclosure(L, secondUpvalue, 1);
  lua_call(L, 0, 1); /* stack: 42, nil */
  return After::Open;
}

After upvalueIndexAtHost(lua_State *L) {
  lua_pushvalue(L, lua_upvalueindex(1)); // misuse: upvalue-index/host
  return After::Open;
}

// The values popped at once, so that no call after it finds the stack
// past its space.
After stackSpace(lua_State *L) {
  for (int pushed = 0; pushed < PUSHES_PAST_SPACE; ++pushed)
    lua_pushinteger(L, pushed); // misuse: stack-space
  lua_pop(L, PUSHES_PAST_SPACE);
  return After::Open;
}

// The values made room for where they are pushed, and moved on to a new
// thread, whose stack has no room for them.
After stackSpaceOfAThread(lua_State *L) {
  lua_State *thread = lua_newthread(L); /* stack: 42, thread */
  if (lua_checkstack(L, PUSHES_PAST_SPACE) == 0)
    return After::Open;
  for (int pushed = 0; pushed < PUSHES_PAST_SPACE; ++pushed)
    lua_pushinteger(L, pushed);
  lua_xmove(L, thread, PUSHES_PAST_SPACE); // misuse: stack-space/xmove
  return After::Open;
}

// The key nil, which a look-up answers without reading the table.
After rawgetInANumber(lua_State *L) {
  lua_pushnil(L);    /* stack: 42, nil */
  lua_rawget(L, -2); // misuse: not-a-table
  return After::Open;
}

After rawgetiInANumber(lua_State *L) {
  lua_rawgeti(L, -1, 1); // misuse: not-a-table/rawgeti
  return After::Open;
}

After nextInANumber(lua_State *L) {
  lua_pushnil(L);  /* stack: 42, nil */
  lua_next(L, -2); // misuse: not-a-table/next
  return After::Open;
}

After numberAsMetatable(lua_State *L) {
  lua_pushinteger(L, ABOVE_TOP); /* stack: 42, 7 */
  lua_setmetatable(L, -2);       // misuse: not-a-table/setmetatable
  return After::Open;
}

After closedState(lua_State *L) {
  lua_close(L);
  const int top = lua_gettop(L); // misuse: closed-state
  std::printf("%d\n", top);
  return After::Closed;
}

// Which closes the whole state: a stock runtime closes the main thread of
// the thread that it is given.
After closeThread(lua_State *L) {
  lua_State *thread = lua_newthread(L);
  lua_close(thread); // misuse: close-thread
  return After::Closed;
}

After xmoveStates(lua_State *L) {
  lua_State *other = newStateBeside(L);
  if (other == nullptr)
    return After::Open;
  lua_xmove(L, other, 1); // misuse: xmove-states
  printStack(other);
  lua_close(other);
  return After::Open;
}

// Where the two OS threads meet: one waits inside a call on the state
// until the other has made its call on it.
struct Meeting {
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false;
  bool asked = false;
};

int waitInside(lua_State *L) {
  void *upvalue = lua_touserdata(L, lua_upvalueindex(1));
  auto *meeting = static_cast<Meeting *>(upvalue);
  std::unique_lock lock(meeting->mutex);
  meeting->inside = true;
  meeting->changed.notify_all();
  meeting->changed.wait(lock, [meeting] { return meeting->asked; });
  return 0;
}

void askTop(lua_State *L, Meeting &meeting, int &top) {
  std::unique_lock lock(meeting.mutex);
  meeting.changed.wait(lock, [&meeting] { return meeting.inside; });
  top = lua_gettop(L); // misuse: two-threads
  meeting.asked = true;
  meeting.changed.notify_all();
}

After twoThreads(lua_State *L) {
  Meeting meeting;
  int top = 0;
  lua_pushlightuserdata(L, &meeting);
  lua_pushcclosure(L, waitInside, 1);
  std::thread other(askTop, L, std::ref(meeting), std::ref(top));
  lua_call(L, 0, 0);
  other.join();
  std::printf("%d\n", top);
  return After::Open;
}

// Where the function returns is not known to the library, which knows the
// function: the mark is at its head.
int twoResultsOfOne(lua_State *L) { // misuse: too-many-results
  lua_pushinteger(L, 1);
  return 2; /* stack: 1 */
}

After tooManyResults(lua_State *L) {
  lua_pushcfunction(L, twoResultsOfOne);
  lua_pcall(L, 0, 2, 0);
  return After::Open;
}

// Gives back one value more than it was given, and itself to be called
// again.
int leaveOneMore(lua_State *L) {
  lua_pushinteger(L, ON_STACK);
  lua_pushcfunction(L, leaveOneMore);
  return 2;
}

// The room for each run's results made by the call itself (LUA_MULTRET):
// only the growth is a fault.
After stackGrowth(lua_State *L) {
  lua_pushcfunction(L, leaveOneMore);
  for (int run = 0; run < GROWING_RUNS; ++run)
    lua_call(L, 0, LUA_MULTRET); // misuse: stack-growth
  lua_pop(L, 1);                 /* stack: 42, 42, ... */
  return After::Open;
}

struct Case {
  const char *name;
  After (*call)(lua_State *L);
};

constexpr Case CASES[] = {
    {"keep", keepTheRules},
    {"zero-index", zeroIndex},
    {"past-space", pastSpace},
    {"below-bottom", belowBottom},
    {"pseudo-index", pseudoIndex},
    {"upvalue-index", upvalueIndex},
    {"upvalue-index/host", upvalueIndexAtHost},
    {"stack-space", stackSpace},
    {"stack-space/xmove", stackSpaceOfAThread},
    {"not-a-table", rawgetInANumber},
    {"not-a-table/rawgeti", rawgetiInANumber},
    {"not-a-table/next", nextInANumber},
    {"not-a-table/setmetatable", numberAsMetatable},
    {"closed-state", closedState},
    {"close-thread", closeThread},
    {"xmove-states", xmoveStates},
    {"two-threads", twoThreads},
    {"too-many-results", tooManyResults},
    {"stack-growth", stackGrowth},
};

const Case *caseNamed(std::string_view name) {
  for (const Case &c : CASES)
    if (name == c.name)
      return &c;
  return nullptr;
}

[[noreturn]] void usage() {
  std::fputs("usage: misuse list|CASE\n", stderr);
  std::exit(EXIT_FAILURE);
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2)
    usage();
  if (std::string_view(argv[1]) == "list") {
    for (const Case &c : CASES)
      std::printf("%s\n", c.name);
    return EXIT_SUCCESS;
  }
  const Case *misuse = caseNamed(argv[1]);
  if (misuse == nullptr) {
    std::fprintf(stderr, "misuse: no case named %s\n", argv[1]);
    return EXIT_FAILURE;
  }
  Keeper keeper;
  lua_State *L = lua_newstate(keep, &keeper);
  if (L == nullptr) {
    std::fputs("misuse: not enough memory\n", stderr);
    return EXIT_FAILURE;
  }
  lua_atpanic(L, panic);
  lua_pushinteger(L, ON_STACK);
  if (misuse->call(L) == After::Open) {
    printStack(L);
    lua_close(L);
  }
  return EXIT_SUCCESS;
}
