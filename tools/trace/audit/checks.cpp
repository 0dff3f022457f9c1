// The rules that the checks hold each call to: what the Lua manual says a
// function accepts, and what Lua 5.1's lapi.c checks when it is built with
// its checks on, counted here the same way for LuaJIT, which has no such
// count of its own.
//
// A call is made in a frame: a C function's of the program's, which a
// trampoline saw the library run (its Frame), or the host's own level of a
// thread, where no function runs (its state's record). Each frame may hold
// LUA_MINSTACK values above those that it was given, more once
// lua_checkstack says so. A call in a frame that the tracer does not know
// is not held to the rules that need the frame's space.
#include "checks.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <new>

#include "marks.hpp"
#include "memory.hpp"
#include "pointer_map.hpp"
#include "reports.hpp"
#include "show.hpp"
#include "sites.hpp"
#include "states.hpp"
#include "threads.hpp"

// The runs in a row after which a site that leaves the stack one value
// higher each time is told of.
constexpr int GROWTH_RUNS = 1000;

// The longest name of a state that a report writes.
constexpr std::size_t NAME_SIZE = 16;

// A state or thread that the checks have met, by its address: kept for as
// long as the process runs, and made anew when another state or thread
// comes to that address.
struct StateRecord {
  const void *registry = nullptr; // its state's
  // Whether it is its state's main thread, the one lua_close takes, as
  // known from where it was made.
  enum class Role : std::uint8_t { Unknown, Main, Thread } role{};
  std::atomic<bool> closed{false};
  std::atomic<int> hostSpace{LUA_MINSTACK}; // the host level's space
  char name[NAME_SIZE] = "";                // as it was when it closed
};

namespace {

// The OS thread that is in a call on the state of a registry.
struct RegistryUse {
  std::atomic<ThreadTrace *> user{nullptr};
};

// Records are made in pages of them and never freed: a thread's cache of
// the one it met last stays good.
template <typename T> class Pool {
public:
  T *make() {
    constexpr std::size_t PER_PAGE =
        4096 / sizeof(T) > 0 ? 4096 / sizeof(T) : 1;
    if (used_ == PER_PAGE || page_ == nullptr) {
      page_ = static_cast<T *>(mapPages(PER_PAGE * sizeof(T)));
      used_ = 0;
      if (page_ == nullptr)
        return nullptr;
    }
    return new (&page_[used_++]) T;
  }

private:
  T *page_ = nullptr;
  std::size_t used_ = 0;
};

SpinLock recordsLock;
PointerMap<StateRecord *> stateRecords;
PointerMap<RegistryUse *> registryUses;
Pool<StateRecord> statePool;
Pool<RegistryUse> usePool;
// How many states were closed: until one is, no record is closed.
std::atomic<unsigned> statesClosed{0};

// What a call at a site left last time: in which frame, how high, and
// the frame's space then.
struct SiteRun {
  lua_State *L;
  std::uint64_t frame; // the function frame's serial; 0 at the host level
  int top;
  int space;
  int runs; // in a row, each one value higher than the one before
};

} // namespace

// What the checks keep for each OS thread: the state record met last, the
// sites' runs, and text to build reports in.
struct CheckData {
  lua_State *lastState = nullptr;
  StateRecord *lastRecord = nullptr;
  const void *lastRegistry = nullptr;
  RegistryUse *lastUse = nullptr;
  RegistryUse *inside = nullptr; // that the outermost call in progress took
  PointerMap<SiteRun> runs;
  Text message;
  Text details;
};

namespace {

CheckData *dataOf(ThreadTrace &t) {
  if (t.checks == nullptr) {
    void *pages = mapPages(sizeof(CheckData));
    if (pages != nullptr)
      t.checks = new (pages) CheckData;
  }
  return t.checks;
}

const void *registryOf(lua_State *L) {
  return REAL(lua_topointer)(L, LUA_REGISTRYINDEX);
}

// L's record, made if the checks have not met L, while it is open; null
// when there is no memory for it.
StateRecord *recordOf(CheckData &data, lua_State *L) {
  if (data.lastState == L)
    return data.lastRecord;
  StateRecord *record = nullptr;
  {
    std::lock_guard<SpinLock> hold(recordsLock);
    if (StateRecord **found = stateRecords.find(L)) {
      record = *found;
    } else if (StateRecord **slot = stateRecords.insert(L)) {
      record = statePool.make();
      *slot = record;
      if (record != nullptr) {
        record->registry = registryOf(L);
        const int top = REAL(lua_gettop)(L);
        record->hostSpace = top > LUA_MINSTACK ? top : LUA_MINSTACK;
      }
    }
  }
  if (record != nullptr) {
    data.lastState = L;
    data.lastRecord = record;
  }
  return record;
}

// A state or thread that is alive at L: made there, or met where only a
// live one can be, which may be another than the one met there before,
// since gone. Whatever was closed there before is forgotten.
void aliveAt(CheckData &data, lua_State *L, bool made, StateRecord::Role role) {
  if (L == nullptr)
    return;
  StateRecord *record = recordOf(data, L);
  if (record == nullptr)
    return;
  const void *registry = registryOf(L);
  if (!made && !record->closed.load() && record->registry == registry)
    return;
  const int top = REAL(lua_gettop)(L);
  record->registry = registry;
  record->role = role;
  record->hostSpace = top > LUA_MINSTACK ? top : LUA_MINSTACK;
  record->name[0] = '\0';
  record->closed = false;
}

// The state of L closes: each record of its registry is named as the trace
// named it while it was open; L, which is open, is named if it was not. A
// thread that the trace never named gets a name that says so.
void closing(lua_State *L, const void *registry) {
  Text name;
  writeStateName(name, L);
  std::lock_guard<SpinLock> hold(recordsLock);
  stateRecords.forEach([L, registry, &name](const void *key,
                                            StateRecord *record) {
    if (record == nullptr || record->registry != registry ||
        record->closed.load())
      return;
    if (key != L) {
      name.clear();
      if (!writeKnownName(name,
                          static_cast<lua_State *>(const_cast<void *>(key))))
        name.literal("T?");
    }
    const std::size_t length =
        name.size() < NAME_SIZE - 1 ? name.size() : NAME_SIZE - 1;
    for (std::size_t i = 0; i < length; i++)
      record->name[i] = name.data()[i];
    record->name[length] = '\0';
  });
}

void closed(const void *registry) {
  statesClosed.fetch_add(1);
  std::lock_guard<SpinLock> hold(recordsLock);
  stateRecords.forEach([registry](const void *, StateRecord *record) {
    if (record != nullptr && record->registry == registry)
      record->closed = true;
  });
}

RegistryUse *useOf(CheckData &data, const void *registry) {
  if (data.lastRegistry == registry)
    return data.lastUse;
  RegistryUse *use = nullptr;
  {
    std::lock_guard<SpinLock> hold(recordsLock);
    if (RegistryUse **found = registryUses.find(registry)) {
      use = *found;
    } else if (RegistryUse **slot = registryUses.insert(registry)) {
      use = usePool.make();
      *slot = use;
    }
  }
  if (use != nullptr) {
    data.lastRegistry = registry;
    data.lastUse = use;
  }
  return use;
}

lua_State *stateIn(const Value &value) {
  return static_cast<lua_State *>(const_cast<void *>(value.pointer()));
}

// ---- Frames

// Where a call's frame is: the index of the C function's Frame, or else.
constexpr int HOST_LEVEL = -1;
constexpr int UNKNOWN = -2;
constexpr int UNCHECKED = -3; // a call that is not checked at all

// The frame of a call on L that the thread makes while the Frame at
// `calling` is the innermost in progress below it.
int frameOf(ThreadTrace &t, lua_State *L, int calling) {
  if (calling >= MAX_FRAMES)
    return UNKNOWN;
  if (calling >= 0 && t.frames[calling].isFunction &&
      t.frames[calling].state == L)
    return calling; // what a C function calls on its own state
  lua_Debug ar;
  if (REAL(lua_getstack)(L, 0, &ar) == 0)
    return HOST_LEVEL;
  for (int f = calling; f >= 0; f--)
    if (t.frames[f].isFunction && t.frames[f].state == L &&
        t.frames[f].level == ar.i_ci)
      return f;
  return UNKNOWN;
}

// The space of the frame; null where it is not known.
std::atomic<int> *hostSpaceOf(const Frame &call) {
  return call.level == HOST_LEVEL && call.host != nullptr
             ? &call.host->hostSpace
             : nullptr;
}

int spaceOf(ThreadTrace &t, const Frame &call) {
  if (call.level >= 0)
    return t.frames[call.level].space;
  if (std::atomic<int> *host = hostSpaceOf(call))
    return host->load(std::memory_order_relaxed);
  return -1;
}

// Raises the space of the frame at LEVEL (frameOf), whose state has the
// record HOST.
void raiseSpaceAt(ThreadTrace &t, int level, StateRecord *host, int space) {
  if (level >= 0) {
    int &own = t.frames[level].space;
    if (space > own)
      own = space;
  } else if (level == HOST_LEVEL && host != nullptr) {
    std::atomic<int> *hostSpace = &host->hostSpace;
    int now = hostSpace->load(std::memory_order_relaxed);
    while (space > now && !hostSpace->compare_exchange_weak(now, space))
      ;
  }
}

void raiseSpace(ThreadTrace &t, const Frame &call, int space) {
  raiseSpaceAt(t, call.level, call.host, space);
}

// ---- Checks before the call

struct Call {
  ThreadTrace &t;
  CheckData &data;
  Frame &frame;
  Id id;
  const Value *values;
  std::uintptr_t site;
  lua_State *L;
  bool broken = false; // a rule was broken: the stack may be anything after
};

void reportCall(Call &c, Check check, const char *const *names = nullptr,
                bool showStack = true) {
  c.broken = true;
  report(check, c.site, entry(c.id), c.values, showStack ? c.L : nullptr,
         c.data.message, names);
}

void writeValues(Text &out, long long count) {
  out.integer(count);
  out.text(count == 1 ? " value" : " values");
}

bool isPseudo(long long index) {
  return index <= LUA_REGISTRYINDEX;
}

// Whether the function takes a position on the stack there, which a
// pseudo-index is not.
bool needsPosition(Id id) {
  return id == Id::lua_insert || id == Id::lua_remove || id == Id::lua_settop;
}

// The upvalues of the C function running in the frame.
int upvaluesOf(lua_State *L) {
  lua_Debug ar;
  if (REAL(lua_getstack)(L, 0, &ar) == 0 || REAL(lua_getinfo)(L, "u", &ar) == 0)
    return -1;
  return ar.nups;
}

// Whether the index is one that the frame has: false once reported.
bool checkIndex(Call &c, std::size_t param, long long index, int top) {
  Text &message = c.data.message;
  message.clear();
  const bool settop = c.id == Id::lua_settop;
  if (index == 0) {
    constexpr std::size_t ERROR_FUNCTION = 3; // lua_pcall's, 0 for none
    if (settop || (c.id == Id::lua_pcall && param == ERROR_FUNCTION))
      return true;
    message.literal("the index 0, which no function of the C API accepts");
    reportCall(c, Check::ZeroIndex);
    return false;
  }
  if (index > 0) {
    if (settop)
      return true; // the values that it pushes are checkPushes's
    const int space = spaceOf(c.t, c.frame);
    if (space < 0 || index <= space)
      return true;
    message.literal("the index ");
    message.integer(index);
    message.literal(", past the ");
    writeValues(message, space);
    message.literal(" that the stack may hold here (lua_checkstack makes "
                    "room for more)");
    reportCall(c, Check::PastSpace);
    return false;
  }
  if (!isPseudo(index)) {
    const long long below = settop ? -(index + 1) : -index;
    if (below <= top)
      return true;
    message.literal("the index ");
    message.integer(index);
    message.literal(", below the bottom of the ");
    writeValues(message, top);
    message.text(c.frame.level == HOST_LEVEL ? " on the stack"
                                             : " that the function has");
    reportCall(c, Check::BelowBottom);
    return false;
  }
  if (needsPosition(c.id)) {
    message.literal("the pseudo-index ");
    writeIndex(message, index);
    message.literal(", which is no position on the stack, as ");
    message.text(entry(c.id).name);
    message.literal(" needs");
    reportCall(c, Check::PseudoIndex);
    return false;
  }
  if (index >= LUA_GLOBALSINDEX)
    return index != LUA_ENVIRONINDEX || c.frame.level >= 0;
  // An upvalue of the running C function.
  const long long n = LUA_GLOBALSINDEX - index;
  if (c.frame.level == UNKNOWN)
    return false;
  const int upvalues = c.frame.level >= 0 ? upvaluesOf(c.L) : 0;
  if (upvalues < 0 || n <= upvalues)
    return upvalues >= 0;
  writeIndex(message, index);
  if (c.frame.level == HOST_LEVEL) {
    message.literal(", where no C function runs: the host has no upvalues");
  } else {
    message.literal(", past the ");
    message.integer(upvalues);
    message.text(upvalues == 1 ? " upvalue" : " upvalues");
    message.literal(" of the running C function");
  }
  reportCall(c, Check::UpvalueIndex);
  return false;
}

// How many values the call takes off the top of the stack: -1 for none
// that the library counts.
long long valuesTaken(Id id, const Value *values) {
  switch (id) {
  case Id::lua_replace:
  case Id::lua_setfield:
  case Id::lua_rawseti:
  case Id::lua_setmetatable:
  case Id::lua_setfenv:
  case Id::lua_dump:
  case Id::lua_setupvalue:
  case Id::luaL_ref:
    return 1;
  case Id::lua_settable:
  case Id::lua_rawset:
    return 2;
  case Id::lua_call:
  case Id::lua_pcall:
    return values[1].whole() + 1; // the function and its arguments
  case Id::lua_concat:
    return values[1].whole();
  case Id::lua_pushcclosure: // its upvalues
    return values[2].whole();
  case Id::lua_xmove: // which moves nothing within a thread
    return values[0].bits != values[1].bits ? values[2].whole() : -1;
  default:
    return -1;
  }
}

void checkTaken(Call &c, int top) {
  const long long taken = valuesTaken(c.id, c.values);
  if (taken <= 0 || taken <= top)
    return;
  Text &message = c.data.message;
  message.clear();
  message.text(entry(c.id).name);
  message.literal(" takes ");
  writeValues(message, taken);
  message.literal(" off the stack, below the bottom of the ");
  writeValues(message, top);
  message.text(c.frame.level == HOST_LEVEL ? " on it"
                                           : " that the function has");
  reportCall(c, Check::BelowBottom);
}

// What each function pops and pushes as the manual marks it, by Id.
constexpr FixedCounts FIXED_COUNTS[] = {
#define API(name, ...) fixedCounts(manualMark(#name)),
#define VARIADIC API
#include "api.def"
#undef API
#undef VARIADIC
};
static_assert(std::size(FIXED_COUNTS) == ID_COUNT);

// How many values the call leaves on the stack, where that is known before
// it runs, from its mark or from its arguments; -1 where it is not.
long long topAfter(Id id, const Value *values, int top) {
  switch (id) {
  case Id::lua_call:
  case Id::lua_pcall: // whose error, in place of no results, pushes none
    if (values[2].whole() == LUA_MULTRET)
      return -1;
    return top - (values[1].whole() + 1) + values[2].whole();
  case Id::lua_concat:
    return top - values[1].whole() + 1;
  case Id::lua_pushcclosure:
    return top - values[2].whole() + 1;
  case Id::lua_settop:
    return values[1].whole() >= 0 ? values[1].whole() : -1;
  default:
    break;
  }
  const FixedCounts counts = FIXED_COUNTS[static_cast<std::size_t>(id)];
  if (counts.popped < 0 || counts.pushed < 0)
    return -1;
  return top - counts.popped + counts.pushed;
}

// A call that would push past the space: told before the library's
// function runs, which a runtime that checks its calls stops there.
void checkPushes(Call &c, int top) {
  const long long after = topAfter(c.id, c.values, top);
  const int space = spaceOf(c.t, c.frame);
  if (space < 0 || after <= space || after <= top)
    return;
  Text &message = c.data.message;
  message.clear();
  message.literal("the stack would hold ");
  writeValues(message, after);
  message.literal(" after it, past the ");
  writeValues(message, space);
  message.literal(" that it may hold here (lua_checkstack makes room for "
                  "more); shown as it is before it");
  reportCall(c, Check::StackSpace);
}

// lua_xmove pushes onto the other thread's stack, in its own frame, which
// the library checks before it moves them.
void checkMovedTo(Call &c, int frame) {
  lua_State *to = stateIn(c.values[1]);
  if (c.id != Id::lua_xmove || to == nullptr || to == c.L ||
      c.values[2].whole() <= 0)
    return;
  const int level = frameOf(c.t, to, frame - 1);
  StateRecord *record = recordOf(c.data, to);
  int space = -1;
  if (level >= 0)
    space = c.t.frames[level].space;
  else if (level == HOST_LEVEL && record != nullptr)
    space = record->hostSpace.load(std::memory_order_relaxed);
  const long long after = REAL(lua_gettop)(to) + c.values[2].whole();
  if (space < 0 || after <= space)
    return;
  Text &message = c.data.message;
  message.clear();
  message.literal("the stack of the thread moved to would hold ");
  writeValues(message, after);
  message.literal(" after it, past the ");
  writeValues(message, space);
  message.literal(" that it may hold there (lua_checkstack makes room for "
                  "more); shown as it is before it");
  c.broken = true;
  report(Check::StackSpace, c.site, entry(c.id), c.values, to, message);
}

// The tables that the library takes without checking that they are.
enum class TableAt { None, Index, Top, TopOrNil };

TableAt tableNeeded(Id id, long long index) {
  switch (id) {
  case Id::lua_rawget:
  case Id::lua_rawset:
  case Id::lua_rawgeti:
  case Id::lua_rawseti:
  case Id::lua_next:
    return TableAt::Index;
  case Id::lua_setfenv:
    return TableAt::Top;
  case Id::lua_setmetatable:
    return TableAt::TopOrNil;
  case Id::lua_replace:
    return index == LUA_ENVIRONINDEX ? TableAt::Top : TableAt::None;
  default:
    return TableAt::None;
  }
}

void checkTable(Call &c, long long index, int top) {
  const TableAt at = tableNeeded(c.id, index);
  if (at == TableAt::None)
    return;
  const int where = at == TableAt::Index ? static_cast<int>(index) : -1;
  if (at != TableAt::Index && top < 1)
    return; // below-bottom's to tell
  const int type = REAL(lua_type)(c.L, where);
  if (type == LUA_TTABLE || (at == TableAt::TopOrNil && type == LUA_TNIL))
    return;
  Text &message = c.data.message;
  message.clear();
  message.text(entry(c.id).name);
  message.literal(" needs a table");
  if (at == TableAt::TopOrNil)
    message.literal(" or nil");
  if (at == TableAt::Index) {
    message.literal(" at the index ");
    writeIndex(message, index);
  } else {
    message.literal(" on the top of the stack");
  }
  if (type == LUA_TNONE) {
    message.literal(", where there is no value");
  } else {
    message.literal(", where the value is of type ");
    message.text(REAL(lua_typename)(c.L, type));
  }
  reportCall(c, Check::NotATable);
}

// Whether a state that the call names is closed: reported, and then the
// call is not checked further.
bool checkClosed(Call &c) {
  if (statesClosed.load(std::memory_order_relaxed) == 0)
    return false;
  const Entry &called = entry(c.id);
  const char *names[MAX_PARAMS] = {};
  bool found = false;
  for (std::size_t i = 0; i < called.params.size(); i++) {
    if (called.params[i] != Kind::State && called.params[i] != Kind::Thread)
      continue;
    lua_State *L = stateIn(c.values[i]);
    if (L == nullptr)
      continue;
    StateRecord *record = recordOf(c.data, L);
    if (record == nullptr || !record->closed.load())
      continue;
    names[i] = record->name[0] != '\0' ? record->name : "L?";
    if (!found) {
      c.data.message.clear();
      c.data.message.literal("the state ");
      c.data.message.text(names[i]);
      c.data.message.literal(", which lua_close has closed");
    }
    found = true;
  }
  if (found)
    reportCall(c, Check::ClosedState, names, false);
  return found;
}

void checkCloseThread(Call &c, const StateRecord &record) {
  if (c.id != Id::lua_close || record.role != StateRecord::Role::Thread)
    return;
  Text &message = c.data.message;
  message.clear();
  message.literal("lua_close of a thread, not of its state's main thread: it "
                  "closes the whole state");
  reportCall(c, Check::CloseThread);
}

void checkXmove(Call &c) {
  if (c.id != Id::lua_xmove)
    return;
  lua_State *to = stateIn(c.values[1]);
  if (to == nullptr || to == c.L)
    return;
  if (registryOf(to) == registryOf(c.L))
    return;
  Text &message = c.data.message;
  message.clear();
  message.literal("lua_xmove between threads of two states, which share no "
                  "values");
  reportCall(c, Check::XmoveStates);
}

// The thread's outermost call in progress works on the registry's state:
// another thread that is in a call on it is reported.
void checkTwoThreads(Call &c, const void *registry) {
  RegistryUse *use = useOf(c.data, registry);
  if (use == nullptr)
    return;
  ThreadTrace *other = use->user.load();
  if (other != nullptr && other != &c.t &&
      other->insideRegistry.load() == registry) {
    Text &message = c.data.message;
    message.clear();
    message.literal("a call on a state that another thread is in a call on");
    Text &details = c.data.details;
    details.clear();
    writeCall(details, entry(c.id), c.values);
    writeStack(details, c.L);
    details.put('\n');
    details.literal("the other thread's call: ");
    writeSite(details, other->insideSite.load());
    reportWith(Check::TwoThreads, c.site, message, details);
  } else {
    use->user.store(&c.t);
    c.data.inside = use;
  }
  c.t.insideRegistry.store(registry);
  c.t.insideSite.store(c.site);
}

bool checked(Id id, const Entry &called) {
  return !called.params.empty() && called.params[0] == Kind::State &&
         id != Id::lua_atpanic;
}

} // namespace

void checkBefore(ThreadTrace &t, int frame, Id id, const Value *values,
                 std::uintptr_t site) {
  if (frame >= MAX_FRAMES)
    return;
  Frame &f = t.frames[frame];
  f.level = UNCHECKED;
  f.host = nullptr;
  CheckData *data = dataOf(t);
  const Entry &called = entry(id);
  if (data == nullptr || !checked(id, called))
    return;
  lua_State *L = stateIn(values[0]);
  if (L == nullptr)
    return;
  Call c{t, *data, f, id, values, site, L};
  // A state that the library hands a function of the program's inside a
  // call, a hook's or a panic function's, is open.
  const bool inLibrary = frame > 0 && !t.frames[frame - 1].isFunction;
  if (!inLibrary && checkClosed(c))
    return;
  StateRecord *record = recordOf(*data, L);
  if (record == nullptr)
    return;
  if (id == Id::lua_close) {
    record->registry = registryOf(L);
    closing(L, record->registry);
  }
  f.host = record;
  f.level = frameOf(t, L, frame - 1);
  checkCloseThread(c, *record);
  checkXmove(c);
  if (frame == 0)
    checkTwoThreads(c, registryOf(L));
  const int top = REAL(lua_gettop)(L);
  f.space = top;
  for (std::size_t i = 1; i < called.params.size(); i++) {
    if (called.params[i] != Kind::Index)
      continue;
    const long long index = values[i].whole();
    if (checkIndex(c, i, index, top))
      checkTable(c, index, top);
  }
  if (!c.broken)
    checkTaken(c, top);
  if (!c.broken)
    checkPushes(c, top);
  if (!c.broken)
    checkMovedTo(c, frame);
  if (c.broken)
    f.level = UNCHECKED;
}

namespace {

// ---- Checks after the call

// What the call promised the frame: more space.
void raiseAfter(ThreadTrace &t, int frame, Id id, const Value *values,
                const Value &result, int top) {
  const Frame &f = t.frames[frame];
  switch (id) {
  case Id::lua_checkstack:
    if (result.whole() != 0 && values[1].whole() > 0)
      raiseSpace(t, f, top + static_cast<int>(values[1].whole()));
    break;
  case Id::luaL_checkstack:
    if (values[1].whole() > 0)
      raiseSpace(t, f, top + static_cast<int>(values[1].whole()));
    break;
  case Id::lua_call:
  case Id::lua_pcall:
    if (values[2].whole() == LUA_MULTRET)
      raiseSpace(t, f, top);
    break;
  case Id::lua_resume: // the results of the thread that it ran, or yields
    raiseSpaceAt(t, frameOf(t, stateIn(values[0]), frame - 1), f.host, top);
    break;
  default:
    break;
  }
}

// A call that pushed values past the space, where checkPushes could not
// tell before it; one that pushed none leaves the stack as the call before
// it did.
void checkSpace(Call &c, int top) {
  const int space = spaceOf(c.t, c.frame);
  if (space < 0 || top <= space || top <= c.frame.space)
    return;
  Text &message = c.data.message;
  message.clear();
  message.literal("the stack holds ");
  writeValues(message, top);
  message.literal(" after it, past the ");
  writeValues(message, space);
  message.literal(" that it may hold here (lua_checkstack makes room for "
                  "more)");
  reportCall(c, Check::StackSpace);
}

// A site that leaves the stack one value higher at each run in a frame
// leaks a value at each, as a loop would, which the space of the frame
// hides as long as it grows with it: a frame that made room for its values
// once, before it pushed them, is not told of.
void checkGrowth(Call &c, int top) {
  if (c.frame.level == UNKNOWN)
    return;
  const std::uint64_t frame =
      c.frame.level >= 0 ? c.t.frames[c.frame.level].serial : 0;
  SiteRun *run = c.data.runs.insert(reinterpret_cast<const void *>(c.site));
  if (run == nullptr)
    return;
  const int space = spaceOf(c.t, c.frame);
  if (run->L == c.L && run->frame == frame && top == run->top + 1 &&
      space > run->space) {
    if (++run->runs == GROWTH_RUNS) {
      run->runs = 0;
      Text &message = c.data.message;
      message.clear();
      message.literal("the stack is one value higher after each of the last ");
      message.integer(GROWTH_RUNS);
      message.literal(" runs of this call in the same frame, whose space grew "
                      "with it: a value left behind at each");
      reportCall(c, Check::StackGrowth);
    }
  } else {
    run->runs = 0;
  }
  run->L = c.L;
  run->frame = frame;
  run->top = top;
  run->space = space;
}

void learnAfter(CheckData &data, Id id, const Frame &f, const Value &result) {
  lua_State *made = stateIn(result);
  switch (id) {
  case Id::luaL_newstate:
  case Id::lua_newstate:
    aliveAt(data, made, true, StateRecord::Role::Main);
    break;
  case Id::lua_newthread:
    aliveAt(data, made, true, StateRecord::Role::Thread);
    break;
  case Id::lua_tothread:
    aliveAt(data, made, false, StateRecord::Role::Unknown);
    break;
  case Id::lua_close:
    if (f.host != nullptr)
      closed(f.host->registry);
    break;
  default:
    break;
  }
}

} // namespace

void checkAfter(ThreadTrace &t, int frame, Id id, const Value *values,
                const Value &result, std::uintptr_t site) {
  if (frame >= MAX_FRAMES)
    return;
  Frame &f = t.frames[frame];
  CheckData *data = dataOf(t);
  if (data == nullptr)
    return;
  learnAfter(*data, id, f, result);
  if (f.level == UNCHECKED || id == Id::lua_close)
    return;
  Call c{t, *data, f, id, values, site, stateIn(values[0])};
  const int top = REAL(lua_gettop)(c.L);
  raiseAfter(t, frame, id, values, result, top);
  checkSpace(c, top);
  checkGrowth(c, top);
}

void checksLeft(ThreadTrace &t) {
  if (t.checks == nullptr)
    return;
  t.insideRegistry.store(nullptr);
  if (RegistryUse *use = t.checks->inside) {
    ThreadTrace *self = &t;
    use->user.compare_exchange_strong(self, nullptr);
    t.checks->inside = nullptr;
  }
}

void functionEntered(ThreadTrace &t, Frame &f, lua_State *L) {
  f.isFunction = true;
  f.state = L;
  lua_Debug ar;
  f.level = REAL(lua_getstack)(L, 0, &ar) != 0 ? ar.i_ci : UNKNOWN;
  f.space = REAL(lua_gettop)(L) + LUA_MINSTACK;
  if (CheckData *data = dataOf(t))
    aliveAt(*data, L, false, StateRecord::Role::Unknown);
}

void checkResults(ThreadTrace &t, lua_State *L, int results,
                  std::uintptr_t function) {
  const int top = REAL(lua_gettop)(L);
  CheckData *data = dataOf(t);
  if (results <= top || data == nullptr)
    return;
  Text &message = data->message;
  message.clear();
  message.literal("the C function returns ");
  writeValues(message, results);
  message.literal(" to the library, and its stack holds ");
  writeValues(message, top);
  Text &details = data->details;
  details.clear();
  details.literal("return ");
  details.integer(results);
  details.put(';');
  writeStack(details, L);
  reportWith(Check::TooManyResults, function, message, details);
}
