// The wrappers of the C API: each calls the library's own function, then
// writes the call, its result and the stack after it as one line of the
// trace; and the calls in progress, kept so as to say which of them an
// error or the end of the program leaves unreturned.
#include "tracer.hpp"

#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <type_traits>

#include <lua.hpp>

#include "api.hpp"
#include "line.hpp"
#include "show.hpp"

namespace {

// The calls in progress, outermost first, each with its call as written,
// made when it started: if it never returns, its arguments may be gone.
constexpr int MAX_FRAMES = 64;
Text callTexts[MAX_FRAMES];
int depth = 0;

// The state whose stack the call changed, or null where there is none to
// read: after lua_close, or when no state was made.
lua_State *stateAfter(Id id, const Entry &called, const Value *values,
                      const Value &result) {
  if (id == Id::lua_close)
    return nullptr;
  if (called.result == Kind::State)
    return static_cast<lua_State *>(const_cast<void *>(result.pointer));
  if (called.params.empty())
    return nullptr;
  const void *first = values[0].pointer;
  if (called.params[0] == Kind::Buffer)
    return static_cast<const luaL_Buffer *>(first)->L;
  return static_cast<lua_State *>(const_cast<void *>(first));
}

// Writes the calls from `from` on that are still in progress: they did not
// return, for the reason given.
void writeUnreturned(int from, const char *reason) {
  for (int frame = depth - 1; frame >= from; frame--) {
    Text line{true};
    line.indent(frame);
    if (frame < MAX_FRAMES)
      line.append(callTexts[frame]);
    else
      line.text("(a call)");
    line.text(" did not return: ");
    line.text(reason);
  }
  if (depth > from)
    depth = from;
}

// Starts a call: returns its frame.
int enter(Id id, const Value *values) {
  const int frame = depth++;
  if (frame < MAX_FRAMES) {
    callTexts[frame].clear();
    writeCall(callTexts[frame], entry(id), values);
  }
  return frame;
}

// Why the calls above a frame that returned did not: an error or a yield
// unwound them.
const char *unwoundBy(const Entry &returned, const Value &result) {
  if (returned.result == Kind::Status && result.whole == LUA_YIELD)
    return "a yield unwound it";
  return "an error unwound it";
}

void takePanic(lua_State *L);

// Ends a call that returned RESULT: writes its line; in a state that it
// made, the tracer takes the panic function's place.
void leave(int frame, Id id, const Value *values, const Value &result) {
  const Entry &called = entry(id);
  writeUnreturned(frame + 1, unwoundBy(called, result));
  Text line{true};
  line.indent(frame);
  if (frame < MAX_FRAMES)
    line.append(callTexts[frame]);
  else
    writeCall(line, called, values);
  if (called.result != Kind::Void) {
    line.text(" = ");
    writeValue(line, called.result, result, Value{});
  }
  lua_State *L = stateAfter(id, called, values, result);
  if (L != nullptr)
    writeStack(line, L);
  depth = frame;
  if (L != nullptr && called.result == Kind::State)
    takePanic(L);
}

// Writes the line of a call that raises an error, before it does.
void raising(Id id, const Value *values, lua_State *L) {
  Text line{true};
  line.indent(depth);
  writeCall(line, entry(id), values);
  line.text(" raises an error, does not return");
  writeStack(line, L);
}

template <Id ID, typename F> struct Wrapper;

template <Id ID, typename R, typename... A> struct Wrapper<ID, R (*)(A...)> {
  static R call(A... args) {
    const auto real = reinterpret_cast<R (*)(A...)>(address(ID));
    const Value values[] = {valueOf(args)..., Value{}};
    if (entry(ID).result == Kind::Raises) {
      raising(ID, values,
              static_cast<lua_State *>(const_cast<void *>(values[0].pointer)));
      return real(args...);
    }
    const int frame = enter(ID, values);
    if constexpr (std::is_void_v<R>) {
      real(args...);
      leave(frame, ID, values, Value{});
    } else {
      const R result = real(args...);
      leave(frame, ID, values, valueOf(result));
      return result;
    }
  }
};

// The panic functions that the program set, by state. The library calls
// the tracer's own instead, which writes the calls that the error leaves
// unreturned before the program's panic function writes its line.
struct PanicOf {
  lua_State *state;
  lua_CFunction panic;
};

constexpr int MAX_STATES = 16;
PanicOf panics[MAX_STATES];

PanicOf *panicOf(lua_State *L) {
  for (PanicOf &p : panics)
    if (p.state == L)
      return &p;
  return nullptr;
}

int tracedPanic(lua_State *L) {
  writeUnreturned(0, "the error, which no protected call catches, ends the "
                     "program");
  PanicOf *p = panicOf(L);
  if (p == nullptr) // a thread of the state: the first state's, as a rule
    p = &panics[0];
  return p->panic != nullptr ? p->panic(L) : 0;
}

// Puts the tracer's panic function in place of the library's in a new
// state, unless it has already taken the place in MAX_STATES states: a
// state's place is kept after it closes, for a thread of a state is known
// only by falling back on the first state's.
void takePanic(lua_State *L) {
  PanicOf *p = panicOf(L);
  if (p == nullptr)
    p = panicOf(nullptr);
  if (p == nullptr)
    return;
  p->state = L;
  p->panic = REAL(lua_atpanic)(L, tracedPanic);
}

// What lua_atpanic does for the program, in a state where the tracer's
// panic function stays in place.
lua_CFunction setPanic(lua_State *L, lua_CFunction panicf) {
  PanicOf *p = panicOf(L);
  if (p == nullptr)
    return REAL(lua_atpanic)(L, panicf);
  const lua_CFunction previous = p->panic;
  p->panic = panicf;
  return previous;
}

lua_CFunction tracedAtpanic(lua_State *L, lua_CFunction panicf) {
  const Value values[] = {valueOf(L), valueOf(panicf), Value{}};
  const int frame = enter(Id::lua_atpanic, values);
  const lua_CFunction previous = setPanic(L, panicf);
  leave(frame, Id::lua_atpanic, values, valueOf(previous));
  return previous;
}

const char *tracedPushfstring(lua_State *L, const char *fmt, ...) {
  const Value values[] = {valueOf(L), valueOf(fmt), Value{}};
  const int frame = enter(Id::lua_pushfstring, values);
  std::va_list args;
  va_start(args, fmt);
  const char *s = REAL(lua_pushvfstring)(L, fmt, args);
  va_end(args);
  leave(frame, Id::lua_pushfstring, values, valueOf(s));
  return s;
}

// Whether luaL_error is to be done here as Lua 5.1's lauxlib does it,
// with the functions that it calls: not on LuaJIT, whose luaL_error finds
// where it was called from by other means.
bool errorDoneHere() {
  return address(Id::luaL_where) != 0 && address(Id::lua_concat) != 0 &&
         address(Id::lua_error) != 0 && !libraryIsLuaJIT();
}

int tracedError(lua_State *L, const char *fmt, ...) {
  const Value values[] = {valueOf(L), valueOf(fmt), Value{}};
  std::va_list args;
  va_start(args, fmt);
  if (errorDoneHere()) {
    REAL(luaL_where)(L, 1);
    REAL(lua_pushvfstring)(L, fmt, args);
    va_end(args);
    REAL(lua_concat)(L, 2);
    raising(Id::luaL_error, values, L);
    return REAL(lua_error)(L);
  }
  // The message stays on the stack, where the collector cannot take it,
  // below the error that LuaJIT raises with it.
  const char *message = REAL(lua_pushvfstring)(L, fmt, args);
  va_end(args);
  raising(Id::luaL_error, values, L);
  return REAL(luaL_error)(L, "%s", message);
}

using enum Kind;

template <typename... K> constexpr auto kinds(K... k) {
  return std::array<Kind, sizeof...(K)>{k...};
}

#define API(name, result, ...)                                                 \
  constexpr auto PARAMS_##name = kinds(__VA_ARGS__);
#define VARIADIC API
#include "api.def"
#undef API
#undef VARIADIC

// Where the wrapper of the function of type F is; the two that take
// variable arguments, and lua_atpanic, have theirs written out.
template <Id ID, typename F> std::uintptr_t wrapperOf() {
  if constexpr (ID == Id::lua_pushfstring)
    return reinterpret_cast<std::uintptr_t>(&tracedPushfstring);
  else if constexpr (ID == Id::lua_atpanic)
    return reinterpret_cast<std::uintptr_t>(&tracedAtpanic);
  else if constexpr (ID == Id::luaL_error)
    return reinterpret_cast<std::uintptr_t>(&tracedError);
  else
    return reinterpret_cast<std::uintptr_t>(&Wrapper<ID, F>::call);
}

constexpr Entry ENTRIES[] = {
#define API(name, result, ...)                                                 \
  {#name, false, result, PARAMS_##name,                                        \
   &wrapperOf<Id::name, decltype(&::name)>},
#define VARIADIC(name, result, ...)                                            \
  {#name, true, result, PARAMS_##name, &wrapperOf<Id::name, void>},
#include "api.def"
#undef API
#undef VARIADIC
};

static_assert(std::size(ENTRIES) == ID_COUNT);

} // namespace

const Entry &entry(Id id) {
  return ENTRIES[static_cast<std::size_t>(id)];
}

void endTrace() {
  writeUnreturned(0, "the program ended before it did");
}
