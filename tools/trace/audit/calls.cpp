// The wrappers of the C API: each calls the library's own function, then
// writes the call, its result and the stack after it as one line of the
// trace. They read the stack only with functions that neither convert,
// allocate, push nor run Lua code: lua_gettop, lua_type, lua_toboolean,
// lua_tonumber on a number and lua_tolstring on a string.
#include "tracer.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <type_traits>

#include <lua.hpp>

#include "kinds.hpp"
#include "line.hpp"

namespace {

enum class Id {
#define API(name, ...) name,
#define VARIADIC(name, ...) name,
#include "api.def"
#undef API
#undef VARIADIC
  Count
};

constexpr auto ID_COUNT = static_cast<std::size_t>(Id::Count);

struct Entry {
  const char *name;
  bool variadic;
  Kind result;
  std::span<const Kind> params;
  std::uintptr_t (*wrapper)(); // where its wrapper is
};

const Entry &entry(Id id);

// The library whose functions are traced: the first object met that
// defines one of them; and where each of its functions is, once known.
link_map *library = nullptr;
std::uintptr_t realAddress[ID_COUNT];

// The program's object, whose scope is the one that the linker searches
// for the program's symbols: that of an object loaded with the program is
// not set up for lookups.
link_map *programObject = nullptr;

// Whether the tracer is looking a symbol up itself: the linker binds what
// dlsym finds as it binds a call, through the same hook.
bool lookingUp = false;

// Where the library has the symbol; null where it has none.
void *librarySymbol(const char *name) {
  if (programObject == nullptr || library == nullptr)
    return nullptr;
  lookingUp = true;
  void *symbol = dlsym(programObject, name);
  lookingUp = false;
  Dl_info info;
  link_map *definer = nullptr;
  if (symbol == nullptr ||
      dladdr1(symbol, &info, reinterpret_cast<void **>(&definer),
              RTLD_DL_LINKMAP) == 0 ||
      definer != library)
    return nullptr;
  return symbol;
}

std::uintptr_t address(Id id) {
  std::uintptr_t &real = realAddress[static_cast<std::size_t>(id)];
  if (real == 0)
    real = reinterpret_cast<std::uintptr_t>(librarySymbol(entry(id).name));
  return real;
}

// The library's own function, called around the tracer.
#define REAL(name) reinterpret_cast<decltype(&::name)>(address(Id::name))

// The calls in progress, outermost first, each with its call as written,
// made when it started: if it never returns, its arguments may be gone.
constexpr int MAX_FRAMES = 64;
Text callTexts[MAX_FRAMES];
int depth = 0;

// Pseudo-indices and codes by their names in the headers.
struct Named {
  long long value;
  const char *name;
};

constexpr Named PSEUDO_INDICES[] = {{LUA_REGISTRYINDEX, "LUA_REGISTRYINDEX"},
                                    {LUA_ENVIRONINDEX, "LUA_ENVIRONINDEX"},
                                    {LUA_GLOBALSINDEX, "LUA_GLOBALSINDEX"}};
constexpr Named TYPES[] = {{LUA_TNONE, "LUA_TNONE"},
                           {LUA_TNIL, "LUA_TNIL"},
                           {LUA_TBOOLEAN, "LUA_TBOOLEAN"},
                           {LUA_TLIGHTUSERDATA, "LUA_TLIGHTUSERDATA"},
                           {LUA_TNUMBER, "LUA_TNUMBER"},
                           {LUA_TSTRING, "LUA_TSTRING"},
                           {LUA_TTABLE, "LUA_TTABLE"},
                           {LUA_TFUNCTION, "LUA_TFUNCTION"},
                           {LUA_TUSERDATA, "LUA_TUSERDATA"},
                           {LUA_TTHREAD, "LUA_TTHREAD"}};
constexpr Named STATUSES[] = {{0, "0"},
                              {LUA_YIELD, "LUA_YIELD"},
                              {LUA_ERRRUN, "LUA_ERRRUN"},
                              {LUA_ERRSYNTAX, "LUA_ERRSYNTAX"},
                              {LUA_ERRMEM, "LUA_ERRMEM"},
                              {LUA_ERRERR, "LUA_ERRERR"},
                              {LUA_ERRFILE, "LUA_ERRFILE"}};
constexpr Named GC_WHATS[] = {
    {LUA_GCSTOP, "LUA_GCSTOP"},         {LUA_GCRESTART, "LUA_GCRESTART"},
    {LUA_GCCOLLECT, "LUA_GCCOLLECT"},   {LUA_GCCOUNT, "LUA_GCCOUNT"},
    {LUA_GCCOUNTB, "LUA_GCCOUNTB"},     {LUA_GCSTEP, "LUA_GCSTEP"},
    {LUA_GCSETPAUSE, "LUA_GCSETPAUSE"}, {LUA_GCSETSTEPMUL, "LUA_GCSETSTEPMUL"}};

// The name of the value in the list, or else the value itself.
template <std::size_t N>
void writeNamed(Text &out, const Named (&names)[N], long long value) {
  for (const Named &named : names) {
    if (named.value == value) {
      out.text(named.name);
      return;
    }
  }
  out.format("%lld", value);
}

void writeIndex(Text &out, long long index) {
  if (index < LUA_GLOBALSINDEX)
    out.format("lua_upvalueindex(%lld)", LUA_GLOBALSINDEX - index);
  else
    writeNamed(out, PSEUDO_INDICES, index);
}

void writeString(Text &out, const char *s, std::size_t length) {
  if (s == nullptr)
    out.text("NULL");
  else
    out.quoted(s, length, '"');
}

// The names that a luaL_Reg array gives its functions.
void writeFunctions(Text &out, const luaL_Reg *functions) {
  constexpr int MAX_SHOWN = 6;
  if (functions == nullptr) {
    out.text("NULL");
    return;
  }
  out.put('{');
  int shown = 0;
  for (; functions[shown].name != nullptr; shown++) {
    if (shown > 0)
      out.text(", ");
    if (shown == MAX_SHOWN) {
      out.text("...");
      break;
    }
    writeString(out, functions[shown].name, std::strlen(functions[shown].name));
  }
  out.put('}');
}

void writePointer(Text &out, const void *pointer, const char *shown) {
  out.text(pointer == nullptr ? "NULL" : shown);
}

// The value of the given kind; `next` is the one after it, the length of
// Bytes.
void writeValue(Text &out, Kind kind, const Value &value, const Value &next) {
  switch (kind) {
  case Kind::Void:
  case Kind::Raises:
    break;
  case Kind::State:
    writePointer(out, value.pointer, "L");
    break;
  case Kind::Thread:
    writePointer(out, value.pointer, "<thread>");
    break;
  case Kind::Buffer:
    writePointer(out, value.pointer, "B");
    break;
  case Kind::Int:
    out.format("%lld", value.whole);
    break;
  case Kind::Index:
    writeIndex(out, value.whole);
    break;
  case Kind::Type:
    writeNamed(out, TYPES, value.whole);
    break;
  case Kind::Status:
    writeNamed(out, STATUSES, value.whole);
    break;
  case Kind::GcWhat:
    writeNamed(out, GC_WHATS, value.whole);
    break;
  case Kind::Number:
    out.format(LUA_NUMBER_FMT, value.number);
    break;
  case Kind::Integer:
    out.format("%lld", value.whole);
    break;
  case Kind::Size:
    out.format("%llu", static_cast<unsigned long long>(value.whole));
    break;
  case Kind::String: {
    const auto *s = static_cast<const char *>(value.pointer);
    writeString(out, s, s == nullptr ? 0 : std::strlen(s));
    break;
  }
  case Kind::Bytes:
    writeString(out, static_cast<const char *>(value.pointer),
                static_cast<std::size_t>(next.whole));
    break;
  case Kind::Functions:
    writeFunctions(out, static_cast<const luaL_Reg *>(value.pointer));
    break;
  case Kind::Function:
    writePointer(out, value.pointer, "<function>");
    break;
  case Kind::Pointer:
    writePointer(out, value.pointer, "<pointer>");
    break;
  }
}

// The call as written in C.
void writeCall(Text &out, const Entry &called, const Value *values) {
  out.text(called.name);
  out.put('(');
  for (std::size_t i = 0; i < called.params.size(); i++) {
    if (i > 0)
      out.text(", ");
    writeValue(out, called.params[i], values[i], values[i + 1]);
  }
  if (called.variadic)
    out.text(", ...");
  out.put(')');
}

// One value on the stack, as slotview writes it but for numbers, which are
// written as the library writes them.
void writeSlot(Text &out, lua_State *L, int index) {
  const int type = REAL(lua_type)(L, index);
  switch (type) {
  case LUA_TSTRING: {
    std::size_t length = 0;
    const char *s = REAL(lua_tolstring)(L, index, &length);
    out.quoted(s, length, '\'');
    break;
  }
  case LUA_TBOOLEAN:
    out.text(REAL(lua_toboolean)(L, index) ? "true" : "false");
    break;
  case LUA_TNUMBER:
    out.format(LUA_NUMBER_FMT,
               static_cast<double>(REAL(lua_tonumber)(L, index)));
    break;
  default:
    out.text(REAL(lua_typename)(L, type));
    break;
  }
}

// Whether the functions that read the stack were found in the library.
bool stackReadable() {
  constexpr Id READERS[] = {Id::lua_gettop,    Id::lua_type,
                            Id::lua_tolstring, Id::lua_toboolean,
                            Id::lua_tonumber,  Id::lua_typename};
  for (const Id reader : READERS)
    if (address(reader) == 0)
      return false;
  return true;
}

void writeStack(Text &out, lua_State *L) {
  if (!stackReadable()) {
    out.text("  /* stack not readable */");
    return;
  }
  const int top = REAL(lua_gettop)(L);
  if (top == 0) {
    out.text("  /* stack empty */");
    return;
  }
  out.text("  /* stack:");
  for (int i = 1; i <= top; i++) {
    out.put(' ');
    writeSlot(out, L, i);
  }
  out.text(" */");
}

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
// state, unless there are too many states to keep track of.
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
         address(Id::lua_error) != 0 &&
         librarySymbol("luaJIT_setmode") == nullptr;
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

const Entry &entry(Id id) {
  return ENTRIES[static_cast<std::size_t>(id)];
}

// Where the trace says what it cannot see; only the program that
// luahosts-trace started says it, not the programs that it starts in turn.
bool isTracedProgram() {
  const char *pid = std::getenv("LUAHOSTS_TRACE_PID");
  return pid == nullptr || std::strtol(pid, nullptr, 10) == getpid();
}

void notice(const char *what) {
  char program[512];
  const ssize_t length =
      readlink("/proc/self/exe", program, sizeof program - 1);
  program[length < 0 ? 0 : length] = '\0';
  Text line{true};
  line.text("luahosts-trace: ");
  line.text(program);
  line.text(what);
}

} // namespace

void *wrapperFor(const char *name, link_map *definer, std::uintptr_t real) {
  if (lookingUp || std::strncmp(name, "lua", 3) != 0)
    return nullptr;
  for (std::size_t i = 0; i < ID_COUNT; i++) {
    if (std::strcmp(ENTRIES[i].name, name) != 0)
      continue;
    if (library == nullptr)
      library = definer;
    if (definer != library)
      return nullptr;
    realAddress[i] = real;
    return reinterpret_cast<void *>(ENTRIES[i].wrapper());
  }
  return nullptr;
}

void setProgram(link_map *program) {
  programObject = program;
}

void checkProgram(link_map *program) {
  openTrace();
  if (program == nullptr || !isTracedProgram())
    return;
  lookingUp = true;
  void *api = dlsym(program, "lua_gettop");
  lookingUp = false;
  link_map *definer = nullptr;
  Dl_info info;
  if (api == nullptr)
    notice(" does not load the Lua library: no call of the C API can be "
           "traced, unless it loads the library later");
  else if (dladdr1(api, &info, reinterpret_cast<void **>(&definer),
                   RTLD_DL_LINKMAP) != 0 &&
           definer == program)
    notice(" has the Lua library linked into it: its own calls of the C API "
           "cannot be traced, only those of the C modules that it loads");
}

void endTrace() {
  writeUnreturned(0, "the program ended inside it");
}
