// Where the library's functions are, and what the tracer can see of the
// program: the lookups that the wrappers and the linker's hooks need.
#include <dlfcn.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "api.hpp"
#include "line.hpp"
#include "tracer.hpp"
#include "variables.hpp"

namespace {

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

// The symbol as the object's scope finds it; null where it finds none.
void *lookUp(link_map *object, const char *name) {
  lookingUp = true;
  void *symbol = dlsym(object, name);
  lookingUp = false;
  return symbol;
}

// The object that defines the symbol; null where none is known.
link_map *definerOf(const void *symbol) {
  Dl_info info;
  link_map *definer = nullptr;
  if (symbol == nullptr ||
      dladdr1(symbol, &info, reinterpret_cast<void **>(&definer),
              RTLD_DL_LINKMAP) == 0)
    return nullptr;
  return definer;
}

// Where the library has the symbol; null where it has none.
void *librarySymbol(const char *name) {
  if (programObject == nullptr || library == nullptr)
    return nullptr;
  void *symbol = lookUp(programObject, name);
  return definerOf(symbol) == library ? symbol : nullptr;
}

} // namespace

std::uintptr_t address(Id id) {
  std::uintptr_t &real = realAddress[static_cast<std::size_t>(id)];
  if (real == 0)
    real = reinterpret_cast<std::uintptr_t>(librarySymbol(entry(id).name));
  return real;
}

bool libraryIsLuaJIT() {
  // Asked at every luaL_error: looked up once, when the library is known.
  static bool known = false;
  static bool isLuaJIT = false;
  if (!known && library != nullptr) {
    isLuaJIT = librarySymbol("luaJIT_setmode") != nullptr;
    known = true;
  }
  return isLuaJIT;
}

namespace {

// Where the trace says what it cannot see; only the program that
// luahosts-trace started says it, not the programs that it starts in turn.
bool isTracedProgram() {
  const char *pid = std::getenv(TRACE_PID_VARIABLE);
  return pid == nullptr || std::strtol(pid, nullptr, 10) == getpid();
}

// The program by its path. When the dynamic linker was itself run as the
// program (there is then no interpreter to tell of: AT_BASE is 0), the
// process's file is the linker, and the program is the name that it was
// given.
void notice(const char *what) {
  char program[512];
  const char *path = program;
  if (getauxval(AT_BASE) == 0) {
    path = program_invocation_name;
  } else {
    const ssize_t length =
        readlink("/proc/self/exe", program, sizeof program - 1);
    program[length < 0 ? 0 : length] = '\0';
  }
  Text line{true};
  line.text("luahosts-trace: ");
  line.text(path);
  line.text(what);
}

// Whether an error that LuaJIT raises in a traced call unwinds through the
// wrapper's frame to the protected call that catches it. Not on s390x
// (Debian's LuaJIT there is luajit2, an interpreter only), whose unwinder
// stops at the wrapper even with its tables: the library panics instead.
#if defined(__s390x__)
constexpr bool LUAJIT_UNWINDS_THROUGH_WRAPPERS = false;
#else
constexpr bool LUAJIT_UNWINDS_THROUGH_WRAPPERS = true;
#endif

// The tables that say how to unwind the auditor's own frames: the header
// that the linker writes of them, which gives where they begin.
extern "C" const unsigned char __GNU_EH_FRAME_HDR[]
    __attribute__((visibility("hidden")));
constexpr unsigned char PCREL_SDATA4 = 0x1b; // DW_EH_PE_pcrel|DW_EH_PE_sdata4

const void *unwindTables() {
  const unsigned char *header = __GNU_EH_FRAME_HDR;
  const unsigned char *field = header + 4;
  if (header[1] != PCREL_SDATA4)
    return nullptr;
  std::int32_t offset;
  std::memcpy(&offset, field, sizeof offset);
  return field + offset;
}

// An error that LuaJIT raises inside a traced call unwinds through the
// wrapper's frame, with the unwinder of the program's namespace, which on
// some CPUs (i386) does not find the tables of the auditor's namespace on
// its own: they are given to it as the tables of code made at run time are.
void registerUnwindTables() {
  void *registerFrame = lookUp(programObject, "__register_frame");
  const void *tables = unwindTables();
  if (registerFrame != nullptr && tables != nullptr)
    reinterpret_cast<void (*)(const void *)>(registerFrame)(tables);
}

} // namespace

void *wrapperFor(const char *name, link_map *definer, std::uintptr_t real) {
  if (lookingUp || std::strncmp(name, "lua", 3) != 0)
    return nullptr;
  for (std::size_t i = 0; i < ID_COUNT; i++) {
    if (std::strcmp(entry(static_cast<Id>(i)).name, name) != 0)
      continue;
    if (library == nullptr)
      library = definer;
    if (definer != library)
      return nullptr;
    realAddress[i] = real;
    return reinterpret_cast<void *>(entry(static_cast<Id>(i)).wrapper());
  }
  return nullptr;
}

void meetObject(link_map *object) {
  if (programObject == nullptr)
    programObject = object;
}

bool isProgram(const link_map *object) {
  return object == programObject;
}

void checkProgram() {
  openTrace();
  if (programObject == nullptr)
    return;
  registerUnwindTables();
  if (!isTracedProgram())
    return;
  void *api = lookUp(programObject, "lua_gettop");
  if (api == nullptr)
    notice(" does not load the Lua library: no call of the C API can be "
           "traced, unless it loads the library later");
  else if (definerOf(api) == programObject)
    notice(" has the Lua library linked into it: its own calls of the C API "
           "cannot be traced, only those of the C modules that it loads");
  if (lookUp(programObject, "luaJIT_setmode") != nullptr &&
      !LUAJIT_UNWINDS_THROUGH_WRAPPERS)
    notice(" runs on LuaJIT, whose errors cannot unwind through the tracer "
           "on this CPU: an error raised in a traced call ends the program, "
           "even inside a protected call");
}
