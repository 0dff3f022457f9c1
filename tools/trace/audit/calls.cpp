// The wrappers of the C API: each calls the library's own function, then
// writes the call, its result and the stack after it as one line of the
// trace. Each thread's calls in progress are kept (threads.hpp), so as to
// say which of them an error, a longjmp or the end of the program leaves
// unreturned, as soon as the tracer can know it: an error of Lua 5.1 when
// it jumps out (the library's longjmp is wrapped), one of LuaJIT or a C++
// exception as it unwinds the wrapper's frame (guard.c), and any other
// when a later call finds the stack above the unreturned ones.
//
// With --check no line is written: each call is checked instead, before
// and after the library's function runs (checks.hpp), and the program's C
// functions run through trampolines that keep them as calls in progress
// too, the frames that the checks hold calls to.
#include "calls.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csetjmp>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <type_traits>
#include <utility>

#include <lua.hpp>

#include "api.hpp"
#include "checks.hpp"
#include "guard.h"
#include "library.hpp"
#include "marks.hpp"
#include "output.hpp"
#include "pointer_map.hpp"
#include "reports.hpp"
#include "show.hpp"
#include "sites.hpp"
#include "states.hpp"
#include "threads.hpp"

namespace {

using Address = std::uintptr_t;

constexpr char UNWOUND_BY_ERROR[] = "an error unwound it";
constexpr char UNWOUND_BY_YIELD[] = "a yield unwound it";
constexpr char UNWOUND_BY_LONGJMP[] = "a longjmp unwound it";
constexpr char UNWOUND_BY_THREAD_END[] = "the end of its thread unwound it";
// Found out later, from where the stack is: the call is gone, and so may be
// what its arguments pointed at.
constexpr char UNWOUND[] = "an error or a longjmp unwound it";
constexpr char ENDED_BY_PANIC[] =
    "the error, which no protected call catches, ends the program";
constexpr char ENDED_BY_EXIT[] = "the program ended before it did";

// Marks the thread's block as in use by the tracer for as long as it lives:
// a call that a signal handler makes meanwhile is not traced.
class Busy {
public:
  explicit Busy(ThreadTrace &t) : t_{t} { t_.busy = true; }
  ~Busy() { t_.busy = false; }
  Busy(const Busy &) = delete;
  Busy &operator=(const Busy &) = delete;

private:
  ThreadTrace &t_;
};

// The word that each wrapper keeps in its frame while its call is in
// progress: a call whose word is gone, or which lies where the stack has
// since moved above, is no longer in progress. The stack grows down on
// every CPU that the tracer runs on.
struct Marker {
  volatile std::uint64_t serial;
};

// How far above the present frame the frames of a thread's stack lie at
// most: what lies further is another stack, that of a coroutine of the
// program's own since freed, say, which is not read.
constexpr Address STACK_SPAN = Address{1} << 26;

bool onThisStack(Address address, Address here) {
  return address > here && address - here < STACK_SPAN;
}

bool inProgress(const Frame &frame, Address here) {
  return onThisStack(frame.address, here) &&
         reinterpret_cast<const Marker *>(frame.address)->serial ==
             frame.serial;
}

// The calls in progress as a longjmp begins whose end the tracer cannot
// tell, written while what their arguments point at is still there.
void freeze(ThreadTrace &t) {
  if (options().check)
    return; // no line is written of the calls
  t.frozen.clear();
  for (int frame = 0; frame < t.depth && frame < MAX_FRAMES; frame++) {
    Frame &f = t.frames[frame];
    f.frozenAt = static_cast<std::uint32_t>(t.frozen.size());
    writeCall(t.frozen, entry(f.id), f.values);
    f.frozenLength = static_cast<std::uint32_t>(t.frozen.size() - f.frozenAt);
    f.frozenSerial = t.frozen.whole() ? f.serial : 0;
  }
}

// The line of a call that did not return.
void writeUnreturned(ThreadTrace &t, int frame, const char *reason,
                     bool argumentsKnown) {
  if (options().check)
    return;
  Text &line = t.line;
  beginLine(line);
  line.indent(frame);
  if (frame >= MAX_FRAMES) {
    line.literal("(a call)");
  } else if (const Frame &f = t.frames[frame]; argumentsKnown) {
    writeCall(line, entry(f.id), f.values);
  } else if (f.frozenSerial == f.serial) {
    line.bytes(t.frozen.data() + f.frozenAt, f.frozenLength);
    reason = UNWOUND_BY_LONGJMP;
  } else {
    line.text(entry(f.id).name);
    line.literal("(...)");
  }
  if (frame < MAX_FRAMES)
    writeMark(line, entry(t.frames[frame].id));
  line.literal(" did not return: ");
  line.text(frame < MAX_FRAMES && t.frames[frame].id == Id::lua_yield
                ? UNWOUND_BY_YIELD
                : reason);
  endLine(line, &t.window);
}

// Writes the calls from frame `from` on, the deepest first, as not
// returned, and forgets them.
void unwindTo(ThreadTrace &t, int from, const char *reason,
              bool argumentsKnown) {
  for (int frame = t.depth - 1; frame >= from; frame--)
    writeUnreturned(t, frame, reason, argumentsKnown);
  if (t.depth > from)
    t.depth = from;
  if (t.depth == 0 && options().check)
    checksLeft(t);
}

// Forgets the calls recorded that cannot be in progress any more, seen
// from `here` on the stack.
void forgetGone(ThreadTrace &t, Address here) {
  int live = t.depth;
  while (live > 0 && live <= MAX_FRAMES &&
         !inProgress(t.frames[live - 1], here))
    live--;
  unwindTo(t, live, UNWOUND, false);
}

// Starts a call whose wrapper's marker is at `marker`: returns its frame.
int enter(ThreadTrace &t, Id id, const Value *values, Address site,
          Marker &marker) {
  const auto here = reinterpret_cast<Address>(&marker);
  forgetGone(t, here);
  const int frame = t.depth++;
  marker.serial = ++t.serial;
  if (frame < MAX_FRAMES) {
    Frame &f = t.frames[frame];
    f.id = id;
    f.isFunction = false;
    f.address = here;
    f.serial = marker.serial;
    f.site = site;
    std::memcpy(f.values, values, sizeof f.values);
  }
  return frame;
}

lua_State *stateOf(const Value &value) {
  return static_cast<lua_State *>(const_cast<void *>(value.pointer()));
}

// The state whose stack the call changed, or null where there is none to
// read: after lua_close, or when no state was made.
lua_State *stateAfter(Id id, const Entry &called, const Value *values,
                      const Value &result) {
  if (id == Id::lua_close)
    return nullptr;
  if (called.result == Kind::State)
    return static_cast<lua_State *>(const_cast<void *>(result.pointer()));
  if (called.params.empty())
    return nullptr;
  const void *first = values[0].pointer();
  if (called.params[0] == Kind::Buffer)
    return first == nullptr ? nullptr
                            : static_cast<const luaL_Buffer *>(first)->L;
  return static_cast<lua_State *>(const_cast<void *>(first));
}

// The stacks of the other threads that the call names, after its own.
void writeOtherStacks(Text &line, const Entry &called, const Value *values) {
  for (std::size_t i = 1; i < called.params.size(); i++) {
    if (called.params[i] != Kind::Thread || values[i].pointer() == nullptr)
      continue;
    writeStackOf(line, stateOf(values[i]));
  }
}

// What the trace learns from a call that returned: the states and threads
// that it made.
void learnFrom(Id id, const Value *values, const Value &result) {
  auto *L = static_cast<lua_State *>(const_cast<void *>(values[0].pointer()));
  auto *made = static_cast<lua_State *>(const_cast<void *>(result.pointer()));
  if (made == nullptr)
    return;
  if (id == Id::luaL_newstate || id == Id::lua_newstate)
    stateMade(made, id == Id::luaL_newstate);
  else if (id == Id::lua_newthread)
    threadMade(L, made);
}

// The line of a call that returned RESULT.
void writeLine(ThreadTrace &t, int frame, Id id, const Value *values,
               const Value &result, Address site) {
  const Entry &called = entry(id);
  Text &line = t.line;
  beginLine(line);
  line.indent(frame);
  writeCall(line, called, values);
  lua_State *L = stateAfter(id, called, values, result);
  writeResult(line, called, values, result, L);
  writeMark(line, called);
  if (L != nullptr) {
    writeStack(line, L);
    writeOtherStacks(line, called, values);
  }
  if (options().sites) {
    line.literal("  ");
    writeSite(line, site);
  }
  endLine(line, &t.window);
}

// Ends a call that returned RESULT: writes its line, unless it is checked.
void leave(ThreadTrace &t, int frame, Id id, const Value *values,
           const Value &result, Address site) {
  unwindTo(t, frame + 1, UNWOUND, false);
  learnFrom(id, values, result);
  if (!options().check)
    writeLine(t, frame, id, values, result, site);
  if (t.depth > frame)
    t.depth = frame;
  if (id == Id::lua_close)
    stateClosed(stateOf(values[0]));
}

// Writes the line of a call that raises an error, before it does.
void writeRaising(ThreadTrace &t, Id id, const Value *values, lua_State *L,
                  const char *what, Address site) {
  Marker here{0};
  forgetGone(t, reinterpret_cast<Address>(&here));
  if (options().check)
    return;
  Text &line = t.line;
  beginLine(line);
  line.indent(t.depth);
  writeCall(line, entry(id), values);
  writeMark(line, entry(id));
  line.text(what);
  writeStack(line, L);
  if (options().sites) {
    line.literal("  ");
    writeSite(line, site);
  }
  endLine(line, &t.window);
}

constexpr char RAISES[] = " raises an error, does not return";

template <typename F> void runBody(void *closure) {
  (*static_cast<F *>(closure))();
}

// Runs the library's function in a guard's frame.
template <typename F> void guarded(F body) {
  callGuarded(&runBody<F>, &body);
}

// The call of the function ID with these arguments, traced: `body` calls
// the library's own function and gives its result.
template <typename Body>
auto traced(Id id, const Value *values, Address site, Body body)
    -> decltype(body()) {
  using R = decltype(body());
  ThreadTrace *t = currentThread();
  if (t == nullptr || t->busy) {
    countUntraced();
    return body();
  }
  const bool checking = options().check;
  if (id == Id::lua_close && !checking)
    meetState(stateOf(values[0]));
  Marker marker{0};
  int frame;
  {
    Busy busy(*t);
    frame = enter(*t, id, values, site, marker);
    if (checking)
      checkBefore(*t, frame, id, values, site);
  }
  if constexpr (std::is_void_v<R>) {
    guarded([&] { body(); });
    Busy busy(*t);
    if (checking)
      checkAfter(*t, frame, id, values, Value{}, site);
    leave(*t, frame, id, values, Value{}, site);
    if (checking && t->depth == 0)
      checksLeft(*t);
  } else {
    R result{};
    guarded([&] { result = body(); });
    Busy busy(*t);
    if (checking)
      checkAfter(*t, frame, id, values, valueOf(result), site);
    leave(*t, frame, id, values, valueOf(result), site);
    if (checking && t->depth == 0)
      checksLeft(*t);
    return result;
  }
}

// The call of a function that raises an error: its line is written
// before it does.
template <typename Body>
auto tracedRaising(Id id, const Value *values, Address site, Body body)
    -> decltype(body()) {
  ThreadTrace *t = currentThread();
  if (t == nullptr || t->busy) {
    countUntraced();
  } else {
    Busy busy(*t);
    writeRaising(*t, id, values, stateOf(values[0]), RAISES, site);
  }
  return body();
}

// ---- Trampolines: the program's C functions as the library runs them

// With --check, each C function that the program hands the library is
// handed over as a trampoline of its own, which keeps a Frame for it while
// it runs: the frame whose space its calls are checked against. The same
// function always gets the same trampoline, and lua_tocfunction gives the
// program back its own.
constexpr std::size_t TRAMPOLINES = 1024;

std::atomic<lua_CFunction> trampolineTargets[TRAMPOLINES];
SpinLock trampolinesLock;
PointerMap<std::size_t> trampolineOfFunction; // the function's index
PointerMap<std::size_t> functionOfTrampoline; // the trampoline's index
std::size_t trampolinesUsed = 0;

// Runs the C function in a Frame of its own.
int runFunction(lua_CFunction function, lua_State *L) {
  ThreadTrace *t = currentThread();
  if (t == nullptr || t->busy)
    return function(L);
  Marker marker{0};
  const auto here = reinterpret_cast<Address>(&marker);
  int frame;
  {
    Busy busy(*t);
    forgetGone(*t, here);
    frame = t->depth++;
    marker.serial = ++t->serial;
    if (frame < MAX_FRAMES) {
      Frame &f = t->frames[frame];
      f.id = Id::Count;
      f.address = here;
      f.serial = marker.serial;
      f.site = reinterpret_cast<Address>(function);
      functionEntered(*t, f, L);
    }
  }
  int results = 0;
  guarded([&] { results = function(L); });
  Busy busy(*t);
  // Its address plus one stands for a return address within it.
  if (results > 0)
    checkResults(*t, L, results, reinterpret_cast<Address>(function) + 1);
  if (t->depth > frame)
    t->depth = frame;
  if (t->depth == 0)
    checksLeft(*t);
  return results;
}

template <std::size_t I> int trampoline(lua_State *L) {
  return runFunction(trampolineTargets[I].load(std::memory_order_acquire), L);
}

template <std::size_t... I>
constexpr std::array<lua_CFunction, sizeof...(I)>
makeTrampolines(std::index_sequence<I...>) {
  return {&trampoline<I>...};
}

constexpr std::array<lua_CFunction, TRAMPOLINES> TRAMPOLINE_FUNCTIONS =
    makeTrampolines(std::make_index_sequence<TRAMPOLINES>{});

// The trampoline of the function; the function itself when there is none
// left, or no memory for one.
lua_CFunction trampolineOf(lua_CFunction function) {
  // Where an error cannot unwind through a trampoline, none is made: the C
  // function's frame is not known, and its calls' space not checked.
  if (function == nullptr || !errorsUnwindThroughTheTracer())
    return function;
  const auto *key = reinterpret_cast<const void *>(function);
  std::lock_guard<SpinLock> hold(trampolinesLock);
  if (functionOfTrampoline.find(key) != nullptr)
    return function; // one already
  if (const std::size_t *known = trampolineOfFunction.find(key))
    return TRAMPOLINE_FUNCTIONS[*known];
  if (trampolinesUsed == TRAMPOLINES)
    return function;
  const std::size_t index = trampolinesUsed;
  std::size_t *own = trampolineOfFunction.insert(key);
  std::size_t *back = functionOfTrampoline.insert(
      reinterpret_cast<const void *>(TRAMPOLINE_FUNCTIONS[index]));
  if (own == nullptr || back == nullptr)
    return function;
  *own = index;
  *back = index;
  trampolineTargets[index].store(function, std::memory_order_release);
  trampolinesUsed++;
  return TRAMPOLINE_FUNCTIONS[index];
}

// The program's function that a trampoline runs, or the function itself.
lua_CFunction functionOf(lua_CFunction function) {
  if (function == nullptr || !options().check)
    return function;
  std::lock_guard<SpinLock> hold(trampolinesLock);
  const std::size_t *index =
      functionOfTrampoline.find(reinterpret_cast<const void *>(function));
  return index != nullptr ? trampolineTargets[*index].load() : function;
}

// A luaL_Reg array as the library is handed it with --check: a copy whose
// functions are trampolines, on the wrapper's stack if it is short.
class Registrations {
public:
  Registrations() = default;
  Registrations(const Registrations &) = delete;
  Registrations &operator=(const Registrations &) = delete;
  ~Registrations() { unmapPages(mapped_, mappedBytes_); }

  const luaL_Reg *copyOf(const luaL_Reg *given) {
    if (given == nullptr)
      return given;
    std::size_t count = 0;
    while (given[count].name != nullptr)
      count++;
    luaL_Reg *copy = own_;
    if (count + 1 > std::size(own_)) {
      mappedBytes_ = (count + 1) * sizeof(luaL_Reg);
      mapped_ = static_cast<luaL_Reg *>(mapPages(mappedBytes_));
      if (mapped_ == nullptr)
        return given;
      copy = mapped_;
    }
    for (std::size_t i = 0; i <= count; i++)
      copy[i] = {given[i].name, trampolineOf(given[i].func)};
    return copy;
  }

private:
  luaL_Reg own_[32];
  luaL_Reg *mapped_ = nullptr;
  std::size_t mappedBytes_ = 0;
};

// An argument as the library is handed it.
template <typename T> T handedOver(T argument, Registrations *copies) {
  if constexpr (std::is_same_v<T, lua_CFunction>)
    return options().check ? trampolineOf(argument) : argument;
  else if constexpr (std::is_same_v<T, const luaL_Reg *>)
    return options().check && copies != nullptr ? copies->copyOf(argument)
                                                : argument;
  else
    return argument;
}

using enum Kind;

constexpr Kind RESULT_KINDS[] = {
#define API(name, result, ...) result,
#define VARIADIC API
#include "api.def"
#undef API
#undef VARIADIC
};

template <Id ID, typename F> struct Wrapper;

template <Id ID, typename R, typename... A> struct Wrapper<ID, R (*)(A...)> {
  static R call(A... args) {
    const auto site = reinterpret_cast<Address>(__builtin_return_address(0));
    const auto real = reinterpret_cast<R (*)(A...)>(realAddress(ID));
    const Value values[MAX_PARAMS + 1] = {valueOf(args)...};
    if constexpr ((std::is_same_v<A, const luaL_Reg *> || ...)) {
      Registrations copies;
      return traced(ID, values, site,
                    [&] { return real(handedOver(args, &copies)...); });
    } else if constexpr ((std::is_same_v<A, lua_CFunction> || ...)) {
      return traced(ID, values, site,
                    [&] { return real(handedOver(args, nullptr)...); });
    } else if constexpr (RESULT_KINDS[static_cast<std::size_t>(ID)] == Raises) {
      return tracedRaising(ID, values, site, [&] { return real(args...); });
    } else {
      return traced(ID, values, site, [&] { return real(args...); });
    }
  }
};

// ---- The wrappers written out

const char *tracedPushfstring(lua_State *L, const char *fmt, ...) {
  const auto site = reinterpret_cast<Address>(__builtin_return_address(0));
  const Value values[MAX_PARAMS + 1] = {valueOf(L), valueOf(fmt)};
  std::va_list args;
  va_start(args, fmt);
  const char *s = traced(Id::lua_pushfstring, values, site,
                         [&] { return REAL(lua_pushvfstring)(L, fmt, args); });
  va_end(args);
  return s;
}

// Whether luaL_error is to be done here as Lua 5.1's lauxlib does it,
// with the functions that it calls: not on LuaJIT, whose luaL_error finds
// where it was called from by other means.
bool errorDoneHere() {
  return realAddress(Id::luaL_where) != 0 && realAddress(Id::lua_concat) != 0 &&
         realAddress(Id::lua_error) != 0 && !libraryIsLuaJIT();
}

// The message, copied where it outlives its string on the stack.
const char *copied(Text &scratch, const char *message) {
  scratch.clear();
  scratch.text(message);
  scratch.put('\0');
  return scratch.whole() ? scratch.data() : nullptr;
}

int tracedError(lua_State *L, const char *fmt, ...) {
  const auto site = reinterpret_cast<Address>(__builtin_return_address(0));
  const Value values[MAX_PARAMS + 1] = {valueOf(L), valueOf(fmt)};
  ThreadTrace *t = currentThread();
  std::va_list args;
  va_start(args, fmt);
  if (errorDoneHere()) {
    REAL(luaL_where)(L, 1);
    REAL(lua_pushvfstring)(L, fmt, args);
    va_end(args);
    REAL(lua_concat)(L, 2);
    if (t != nullptr && !t->busy) {
      Busy busy(*t);
      writeRaising(*t, Id::luaL_error, values, L, RAISES, site);
    }
    return REAL(lua_error)(L);
  }
  // LuaJIT formats the message, then raises it with its position. The
  // message, formatted here, is raised from a copy, with the stack as the
  // library's own luaL_error leaves it; a message whose copy finds no
  // memory is raised from the stack, one value higher.
  const char *message = REAL(lua_pushvfstring)(L, fmt, args);
  va_end(args);
  if (t == nullptr || t->busy)
    return REAL(luaL_error)(L, "%s", message);
  {
    Busy busy(*t);
    writeRaising(*t, Id::luaL_error, values, L, RAISES, site);
  }
  if (const char *copy = copied(t->scratch, message)) {
    REAL(lua_settop)(L, -2);
    message = copy;
  }
  return REAL(luaL_error)(L, "%s", message);
}

lua_CFunction tracedAtpanic(lua_State *L, lua_CFunction panicf) {
  const auto site = reinterpret_cast<Address>(__builtin_return_address(0));
  const Value values[MAX_PARAMS + 1] = {valueOf(L), valueOf(panicf)};
  return traced(Id::lua_atpanic, values, site,
                [&] { return setProgramPanic(L, panicf); });
}

// The program sees the wrapper of a function of the C API wherever it
// sees the function: its references to it were bound to the wrapper.
lua_CFunction wrapperOfFunction(lua_CFunction function) {
  const auto address = reinterpret_cast<Address>(function);
  for (std::size_t i = 0; address != 0 && i < ID_COUNT; i++)
    if (address == realAddress(static_cast<Id>(i)))
      return reinterpret_cast<lua_CFunction>(entry(static_cast<Id>(i)).wrapper);
  return function;
}

lua_CFunction tracedTocfunction(lua_State *L, int index) {
  const auto site = reinterpret_cast<Address>(__builtin_return_address(0));
  const Value values[MAX_PARAMS + 1] = {valueOf(L), valueOf(index)};
  return wrapperOfFunction(
      functionOf(traced(Id::lua_tocfunction, values, site,
                        [&] { return REAL(lua_tocfunction)(L, index); })));
}

template <typename... K> constexpr auto kinds(K... k) {
  return std::array<Kind, sizeof...(K)>{k...};
}

#define API(name, result, ...)                                                 \
  constexpr auto PARAMS_##name = kinds(__VA_ARGS__);
#define VARIADIC API
#include "api.def"
#undef API
#undef VARIADIC

// The manual's mark of the function, found as the tracer is compiled.
consteval std::string_view markOf(std::string_view name) {
  return manualMark(name);
}

// Where the wrapper of the function of type F is; those with variable
// arguments, lua_atpanic and lua_tocfunction have theirs written out.
template <Id ID, typename F> Address wrapperOf() {
  if constexpr (ID == Id::lua_pushfstring)
    return reinterpret_cast<Address>(&tracedPushfstring);
  else if constexpr (ID == Id::lua_atpanic)
    return reinterpret_cast<Address>(&tracedAtpanic);
  else if constexpr (ID == Id::luaL_error)
    return reinterpret_cast<Address>(&tracedError);
  else if constexpr (ID == Id::lua_tocfunction)
    return reinterpret_cast<Address>(&tracedTocfunction);
  else
    return reinterpret_cast<Address>(&Wrapper<ID, F>::call);
}

const Entry ENTRIES[] = {
#define API(name, result, ...)                                                 \
  {#name,        sizeof #name - 1, false,                                      \
   result,       PARAMS_##name,    wrapperOf<Id::name, decltype(&::name)>(),   \
   markOf(#name)},
#define VARIADIC(name, result, ...)                                            \
  {#name,        sizeof #name - 1, true,                                       \
   result,       PARAMS_##name,    wrapperOf<Id::name, void>(),                \
   markOf(#name)},
#include "api.def"
#undef API
#undef VARIADIC
};

static_assert(std::size(ENTRIES) == ID_COUNT);

// ---- The C library's functions through which calls are left

// Whether exit was called, as opposed to the program's main function
// returning.
std::atomic<bool> exitCalled{false};

pid_t processId = 0; // as the tracer last saw it

// Whether this is a child that shares the memory of the process that made
// it, as vfork's does, or one that a raw system call made: the tracer's
// records are then not its own.
bool inForkedCopy() {
  return static_cast<pid_t>(syscall(SYS_getpid)) != processId;
}

enum Which {
  LONGJMP,
  UNDERSCORE_LONGJMP,
  SIGLONGJMP,
  LONGJMP_CHK,
  EXIT,
  UNDERSCORE_EXIT,
  UPPER_EXIT,
  FORK,
  UNDERSCORE_FORK,
};

struct LibraryFunction {
  const char *name;
  Address byLuaLibrary; // the wrapper for the Lua library's calls
  Address byOthers;     // for everyone else's
  std::atomic<Address> real{0};
};

extern LibraryFunction LIBRARY_FUNCTIONS[];

template <Which W, typename F> F realOf() {
  return reinterpret_cast<F>(LIBRARY_FUNCTIONS[W].real.load());
}

// A jump to a jmp_buf on this thread's stack leaves every call recorded
// below it; to one elsewhere, only what a later call will find.
void jumping(const void *target, const char *reason) {
  ThreadTrace *t = currentThread();
  if (t == nullptr || t->busy || inForkedCopy())
    return;
  Marker here{0};
  const auto from = reinterpret_cast<Address>(&here);
  const auto to = reinterpret_cast<Address>(target);
  Busy busy(*t);
  if (!onThisStack(to, from)) {
    freeze(*t);
    return;
  }
  int live = t->depth;
  while (live > 0 && live <= MAX_FRAMES && t->frames[live - 1].address < to)
    live--;
  unwindTo(*t, live, reason, true);
}

template <Which W, bool BY_LUA_LIBRARY>
[[noreturn]] void tracedLongjmp(void *env, int value) {
  jumping(env, BY_LUA_LIBRARY ? UNWOUND_BY_ERROR : UNWOUND_BY_LONGJMP);
  realOf<W, void (*)(void *, int)>()(env, value);
  __builtin_unreachable();
}

// Forgets what cannot be in progress where the program ends, and with
// `ended`, writes the rest as ended.
void ending(bool ended) {
  ThreadTrace *t = currentThread();
  if (t == nullptr || t->busy)
    return;
  Busy busy(*t);
  Marker here{0};
  forgetGone(*t, reinterpret_cast<Address>(&here));
  if (ended)
    unwindTo(*t, 0, ENDED_BY_EXIT, true);
}

[[noreturn]] void tracedExit(int status) {
  if (!inForkedCopy()) {
    exitCalled = true;
    ending(false); // the rest is written once the exit handlers have run
  }
  realOf<EXIT, void (*)(int)>()(status);
  __builtin_unreachable();
}

template <Which W> [[noreturn]] void tracedImmediateExit(int status) {
  if (!inForkedCopy()) {
    ending(true);
    if (options().check)
      writeReportCounts();
    endOutput();
  }
  realOf<W, void (*)(int)>()(status);
  __builtin_unreachable();
}

template <Which W> pid_t tracedFork() {
  const pid_t child = realOf<W, pid_t (*)()>()();
  if (child == 0) {
    processId = static_cast<pid_t>(syscall(SYS_getpid));
    threadForked();
    outputForked();
    reportsForked();
  }
  return child;
}

// longjmp and its kin, the exits and the forks, by their names in the C
// library; each of the jumps has a wrapper for the Lua library's calls,
// with which Lua 5.1 raises its errors, and one for everyone else's.
#define JUMP(which, name)                                                      \
  {                                                                            \
    name, reinterpret_cast<Address>(&tracedLongjmp<which, true>),              \
        reinterpret_cast<Address>(&tracedLongjmp<which, false>)                \
  }
#define ONE(name, wrapper)                                                     \
  {                                                                            \
    name, reinterpret_cast<Address>(&wrapper),                                 \
        reinterpret_cast<Address>(&wrapper)                                    \
  }
LibraryFunction LIBRARY_FUNCTIONS[] = {
    JUMP(LONGJMP, "longjmp"),
    JUMP(UNDERSCORE_LONGJMP, "_longjmp"),
    JUMP(SIGLONGJMP, "siglongjmp"),
    JUMP(LONGJMP_CHK, "__longjmp_chk"),
    ONE("exit", tracedExit),
    ONE("_exit", tracedImmediateExit<UNDERSCORE_EXIT>),
    ONE("_Exit", tracedImmediateExit<UPPER_EXIT>),
    ONE("fork", tracedFork<FORK>),
    ONE("_Fork", tracedFork<UNDERSCORE_FORK>),
};
#undef JUMP
#undef ONE

} // namespace

const Entry &entry(Id id) {
  return ENTRIES[static_cast<std::size_t>(id)];
}

bool idOf(const char *name, Id &id) {
  for (std::size_t i = 0; i < ID_COUNT; i++) {
    if (std::strcmp(ENTRIES[i].name, name) == 0) {
      id = static_cast<Id>(i);
      return true;
    }
  }
  return false;
}

std::uintptr_t functionTrampoline(std::uintptr_t function) {
  return reinterpret_cast<std::uintptr_t>(
      trampolineOf(reinterpret_cast<lua_CFunction>(function)));
}

std::uintptr_t libraryFunctionWrapper(const char *name, bool fromLuaLibrary,
                                      std::uintptr_t real) {
  for (LibraryFunction &function : LIBRARY_FUNCTIONS) {
    if (std::strcmp(function.name, name) != 0)
      continue;
    Address expected = 0;
    function.real.compare_exchange_strong(expected, real);
    if (function.real.load() != real)
      return 0; // another object's function of that name
    return fromLuaLibrary ? function.byLuaLibrary : function.byOthers;
  }
  return 0;
}

namespace {

// The unwinder unwinds the innermost guard's frame of the thread, within
// the wrapper of the innermost call in progress: those inside it have gone
// before.
void unwoundByTheUnwinder(int forced) {
  ThreadTrace *t = currentThread();
  if (t == nullptr || t->busy || t->depth == 0)
    return;
  Busy busy(*t);
  unwindTo(*t, t->depth - 1,
           forced != 0 ? UNWOUND_BY_THREAD_END : UNWOUND_BY_ERROR, true);
}

} // namespace

int tracedPanic(lua_State *L) {
  const ProgramPanic panic = programPanic(L);
  ThreadTrace *t = currentThread();
  const bool writeFirst = panic.function == nullptr || panic.isTheLibrarys;
  if (writeFirst && t != nullptr && !t->busy) {
    Busy busy(*t);
    unwindTo(*t, 0, ENDED_BY_PANIC, true);
  }
  // A panic function of the program's own may jump out, and then the calls
  // that it leaves are known where it lands; if it returns, the library
  // ends the program.
  if (!writeFirst && t != nullptr && !t->busy) {
    Busy busy(*t);
    freeze(*t);
  }
  const int result = panic.function != nullptr ? panic.function(L) : 0;
  if (!writeFirst && t != nullptr && !t->busy) {
    Busy busy(*t);
    unwindTo(*t, 0, ENDED_BY_PANIC, true);
  }
  return result;
}

void startCalls() {
  processId = static_cast<pid_t>(syscall(SYS_getpid));
  guardUnwound = &unwoundByTheUnwinder;
}

// Says how many calls went untraced, if any did.
void noticeUntraced() {
  const std::uint64_t untraced = untracedCalls();
  if (untraced == 0)
    return;
  Text line;
  beginLine(line);
  line.literal("luahosts-trace: ");
  line.unsignedInteger(untraced);
  line.text(untraced == 1 ? " call" : " calls");
  line.literal(" of the C API went untraced: made by a signal handler while "
               "the tracer wrote a line, or when it had no memory left");
  endLine(line);
}

void endTrace() {
  if (inForkedCopy())
    return;
  noticeUntraced();
  // Without exit, the program's main function has returned, and nothing
  // that it called can be in progress in its thread.
  const bool mainReturned =
      !exitCalled && syscall(SYS_gettid) == syscall(SYS_getpid);
  if (ThreadTrace *t = currentThread(); t != nullptr && !t->busy) {
    Busy busy(*t);
    Marker here{0};
    forgetGone(*t, reinterpret_cast<Address>(&here));
    unwindTo(*t, 0, mainReturned ? UNWOUND : ENDED_BY_EXIT, !mainReturned);
  }
  if (options().check)
    writeReportCounts();
  endOutput();
}
