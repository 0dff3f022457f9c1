#include "states.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "api.hpp"
#include "memory.hpp"
#include "pointer_map.hpp"

namespace {

// A state or thread that the trace has met.
struct Known {
  const void *registry; // its state's
  int number;
  bool isState; // the state itself, not one of its other threads
};

// A state, by its registry.
struct State {
  lua_State *L;
  int number;
  lua_CFunction panic; // the program's
};

// A table, function or userdata that the trace has shown.
struct Shown {
  const void *registry; // its state's
  int type;
  unsigned number;
};

// The values that get a number, at most: beyond that the map would hold
// more memory than a trace is worth.
constexpr std::size_t MOST_SHOWN = std::size_t{1} << 20;

SpinLock lock;
PointerMap<Known> known;
PointerMap<State> states;
PointerMap<Shown> shown;
int statesMet = 0;
int threadsMet = 0;
unsigned valuesShown[LUA_TTHREAD + 1] = {};

// The panic function that luaL_newstate gives a state, once one is seen.
lua_CFunction librarysPanic = nullptr;

// Bumped whenever a name may have changed: a state closed or made.
std::atomic<unsigned> namesChanged{0};

// The name that the thread wrote last, which the next call most likely
// takes too: written again without the lock.
struct LastName {
  lua_State *L;
  unsigned changes;
  std::uint8_t length;
  char name[13];
};
__thread LastName lastName __attribute__((tls_model("initial-exec"))) = {};

// The values that the thread showed last, likewise.
struct LastShown {
  const void *value;
  int type;
  unsigned changes;
  unsigned number;
};
constexpr std::size_t SHOWN_KEPT = 4;
__thread LastShown lastShown[SHOWN_KEPT]
    __attribute__((tls_model("initial-exec"))) = {};
__thread unsigned nextKept __attribute__((tls_model("initial-exec"))) = 0;

const void *registryOf(lua_State *L) {
  return REAL(lua_topointer)(L, LUA_REGISTRYINDEX);
}

// L's record, made if the trace has not met L: a state of its own if its
// registry is new, else a thread of that state. The tracer's panic
// function takes the program's place in a state met for the first time.
// Null when there is no memory for it. Called with the lock held.
Known *meet(lua_State *L) {
  if (Known *met = known.find(L))
    return met;
  const void *registry = registryOf(L);
  Known *met = known.insert(L);
  if (met == nullptr)
    return nullptr;
  if (states.find(registry) != nullptr) {
    *met = {registry, ++threadsMet, false};
    return met;
  }
  State *state = states.insert(registry);
  if (state == nullptr) {
    *met = {registry, 0, true};
    return met;
  }
  *state = {L, ++statesMet, REAL(lua_atpanic)(L, tracedPanic)};
  *met = {registry, state->number, true};
  return met;
}

void writeName(Text &out, const Known *met) {
  if (met == nullptr || met->number == 0) {
    out.literal("L?");
    return;
  }
  out.put(met->isState ? 'L' : 'T');
  if (!met->isState || met->number > 1)
    out.integer(met->number);
}

} // namespace

void stateMade(lua_State *L, bool byAuxiliaryLibrary) {
  namesChanged.fetch_add(1, std::memory_order_release);
  std::lock_guard<SpinLock> hold(lock);
  // What the trace knew of an earlier state with this registry, which
  // closed where the tracer did not see it, is of no use now.
  const void *registry = registryOf(L);
  known.removeIf([registry](const void *, const Known &k) {
    return k.registry == registry;
  });
  states.removeIf(
      [registry](const void *key, const State &) { return key == registry; });
  const Known *met = meet(L);
  if (met == nullptr || !byAuxiliaryLibrary || librarysPanic != nullptr)
    return;
  if (const State *state = states.find(met->registry))
    librarysPanic = state->panic;
}

void threadMade(lua_State *L, lua_State *thread) {
  std::lock_guard<SpinLock> hold(lock);
  meet(L);
  meet(thread);
}

void meetState(lua_State *L) {
  if (L == nullptr)
    return;
  std::lock_guard<SpinLock> hold(lock);
  meet(L);
}

void stateClosed(lua_State *L) {
  namesChanged.fetch_add(1, std::memory_order_release);
  std::lock_guard<SpinLock> hold(lock);
  const Known *met = known.find(L);
  if (met == nullptr)
    return;
  const void *registry = met->registry;
  known.removeIf([registry](const void *, const Known &k) {
    return k.registry == registry;
  });
  shown.removeIf([registry](const void *, const Shown &s) {
    return s.registry == registry;
  });
  states.removeIf(
      [registry](const void *key, const State &) { return key == registry; });
}

void writeStateName(Text &out, lua_State *L) {
  if (L == nullptr) {
    out.literal("NULL");
    return;
  }
  LastName &last = lastName;
  const unsigned changes = namesChanged.load(std::memory_order_acquire);
  if (last.L == L && last.changes == changes) {
    // The bound is what was stored; stated, so that the compiler sees it.
    out.bytes(last.name, std::min<std::size_t>(last.length, sizeof last.name));
    return;
  }
  const std::size_t start = out.size();
  {
    std::lock_guard<SpinLock> hold(lock);
    writeName(out, meet(L));
  }
  const std::size_t length = out.size() - start;
  if (out.whole() && length <= sizeof last.name) {
    last = {L, changes, static_cast<std::uint8_t>(length), {}};
    std::memcpy(last.name, out.data() + start, length);
  }
}

bool writeKnownName(Text &out, lua_State *L) {
  std::lock_guard<SpinLock> hold(lock);
  const Known *met = known.find(L);
  if (met == nullptr)
    return false;
  writeName(out, met);
  return true;
}

void writeIdentity(Text &out, lua_State *L, int index, int type) {
  out.text(REAL(lua_typename)(L, type));
  out.put('#');
  if (type == LUA_TTHREAD) {
    writeStateName(out, REAL(lua_tothread)(L, index));
    return;
  }
  const void *value = REAL(lua_topointer)(L, index);
  const unsigned changes = namesChanged.load(std::memory_order_acquire);
  for (const LastShown &last : lastShown) {
    if (last.value == value && last.type == type && last.changes == changes) {
      out.unsignedInteger(last.number);
      return;
    }
  }
  unsigned number = 0;
  {
    std::lock_guard<SpinLock> hold(lock);
    Shown *seen = shown.find(value);
    if (seen == nullptr || seen->type != type) {
      if (seen != nullptr) // another value where one was: names change
        namesChanged.fetch_add(1, std::memory_order_release);
      const Known *met = meet(L);
      seen = met != nullptr && shown.size() < MOST_SHOWN ? shown.insert(value)
                                                         : nullptr;
      if (seen == nullptr) {
        out.put('?');
        return;
      }
      *seen = {met->registry, type, ++valuesShown[type]};
    }
    number = seen->number;
  }
  lastShown[nextKept++ % SHOWN_KEPT] = {
      value, type, namesChanged.load(std::memory_order_acquire), number};
  out.unsignedInteger(number);
}

lua_CFunction setProgramPanic(lua_State *L, lua_CFunction panic) {
  std::lock_guard<SpinLock> hold(lock);
  const Known *met = meet(L);
  State *state = met != nullptr ? states.find(met->registry) : nullptr;
  if (state == nullptr)
    return REAL(lua_atpanic)(L, panic);
  const lua_CFunction before = state->panic;
  state->panic = panic;
  return before;
}

ProgramPanic programPanic(lua_State *L) {
  std::lock_guard<SpinLock> hold(lock);
  const Known *met = meet(L);
  const State *state = met != nullptr ? states.find(met->registry) : nullptr;
  if (state == nullptr)
    return {};
  return {state->panic,
          state->panic != nullptr && state->panic == librarysPanic};
}
