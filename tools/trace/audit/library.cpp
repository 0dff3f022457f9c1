#include "library.hpp"

#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <elf.h>
#include <mutex>
#include <new>

#include "api.hpp"
#include "calls.hpp"
#include "memory.hpp"
#include "objects.hpp"
#include "output.hpp"
#include "text.hpp"
#include "variables.hpp"

namespace {

// Written under the objects' lock; the list, which only grows, is read
// without it too, for the site of a call, which may be made in a signal
// handler that interrupted a thread that holds the lock.
struct Object {
  link_map *map;
  bool patched; // its references outside the PLT bound as they should be
  std::atomic<Object *> next;
  // Where it lies, while it is loaded; empty once it is not.
  std::uintptr_t bias; // its load address, l_addr, kept for as long
  std::atomic<std::uintptr_t> start;
  std::atomic<std::uintptr_t> end;
  std::atomic<const char *> path; // as the linker loaded it, made absolute
};

// The objects, as the linker loaded them, each once.
SpinLock objectsLock;
std::atomic<Object *> firstObject{nullptr};
Object *lastObject = nullptr;
Object *program = nullptr;
// The library whose functions are traced: the first object met that
// defines them; and the first other one, whose calls are not.
// Written under the objects' lock, read by bindings in any thread.
std::atomic<Object *> library{nullptr};
Object *otherLibrary = nullptr;
bool launcherImage = false;
bool started = false; // the program's image has started

Object *newObject(link_map *map) {
  constexpr std::size_t PER_PAGE = 4096 / sizeof(Object);
  static Object *page = nullptr;
  static std::size_t used = PER_PAGE;
  if (used == PER_PAGE) {
    auto *fresh = static_cast<Object *>(mapPages(PER_PAGE * sizeof(Object)));
    if (fresh == nullptr)
      return nullptr;
    page = fresh;
    used = 0;
  }
  auto *object = new (&page[used++]) Object{};
  object->map = map;
  object->bias = map->l_addr;
  object->path.store(map->l_name, std::memory_order_relaxed);
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  if (loadedSpan(map, start, end)) {
    object->start.store(start, std::memory_order_relaxed);
    object->end.store(end, std::memory_order_relaxed);
  }
  if (lastObject != nullptr)
    lastObject->next.store(object, std::memory_order_release);
  else
    firstObject.store(object, std::memory_order_release);
  lastObject = object;
  return object;
}

// The program's own path, as its image starts.
char programPath[PATH_MAX] = "";

// A path that the linker was given relative to the directory where the
// program is as it loads the object, which the program may leave later:
// made absolute now, in the tracer's own memory. A name without a slash
// (the vDSO's) is kept, as is a path that cannot be made absolute.
const char *absolutePath(const char *name) {
  if (name == nullptr || *name == '/' || std::strchr(name, '/') == nullptr)
    return name;
  char here[PATH_MAX];
  if (getcwd(here, sizeof here) == nullptr)
    return name;
  const char *given = name;
  while (name[0] == '.' && name[1] == '/')
    name += 2;
  if (*name == '\0')
    return given;
  std::size_t directory = std::strlen(here);
  if (here[directory - 1] != '/') // but at the root
    here[directory++] = '/';
  const std::size_t length = std::strlen(name);
  auto *path = static_cast<char *>(mapPages(directory + length + 1));
  if (path == nullptr)
    return given;
  std::memcpy(path, here, directory);
  std::memcpy(path + directory, name, length + 1);
  return path;
}

Object *objectOf(std::uintptr_t cookie) {
  return reinterpret_cast<Object *>(cookie);
}

void learnLibrary(Object *object) {
  library = object;
  for (std::size_t i = 0; i < ID_COUNT; i++)
    realAddresses[i].store(
        definedFunction(object->map, entry(static_cast<Id>(i)).name));
  libraryIsLuaJITFlag = definedFunction(object->map, "luaJIT_setmode") != 0;
}

// ---- Notices

void writeObjectPath(Text &line, const Object *object) {
  if (object == program)
    writeProgramPath(line);
  else
    line.text(object->map->l_name);
}

// A line of the trace that says what the tracer cannot see: only the
// traced program writes them, not the programs that it starts in turn.
void notice(const Object *object, const char *what, const char *more = "") {
  if (!isTracedProgram())
    return;
  Text line;
  beginLine(line);
  line.literal("luahosts-trace: ");
  writeObjectPath(line, object);
  line.text(what);
  line.text(more);
  endLine(line);
}

// What the Lua library leaves in a program that has it linked in, if its
// symbols were stripped: Lua 5.1's lua_ident, LuaJIT's version.
constexpr const char *LIBRARY_MARKS[] = {"$Lua: Lua 5.1", "LuaJIT 2."};

// Whether the program's file holds the Lua library, which it does not
// export: its symbol table names lua_gettop, or it holds the library's
// own text.
bool holdsLibrary(const char *bytes, std::size_t size) {
  if (size < sizeof(ElfW(Ehdr)))
    return false;
  const auto *elf = reinterpret_cast<const ElfW(Ehdr) *>(bytes);
  const auto *sections =
      reinterpret_cast<const ElfW(Shdr) *>(bytes + elf->e_shoff);
  if (elf->e_shoff != 0 &&
      elf->e_shoff + elf->e_shnum * sizeof(ElfW(Shdr)) <= size) {
    for (int i = 0; i < elf->e_shnum; i++) {
      const ElfW(Shdr) &table = sections[i];
      if (table.sh_type != SHT_SYMTAB || table.sh_link >= elf->e_shnum ||
          table.sh_offset + table.sh_size > size)
        continue;
      const ElfW(Shdr) &names = sections[table.sh_link];
      const auto *symbols =
          reinterpret_cast<const ElfW(Sym) *>(bytes + table.sh_offset);
      for (std::size_t s = 0; s < table.sh_size / sizeof(ElfW(Sym)); s++)
        if (symbols[s].st_shndx != SHN_UNDEF &&
            names.sh_offset + symbols[s].st_name < size &&
            std::strcmp(bytes + names.sh_offset + symbols[s].st_name,
                        "lua_gettop") == 0)
          return true;
    }
  }
  for (const char *mark : LIBRARY_MARKS)
    if (memmem(bytes, size, mark, std::strlen(mark)) != nullptr)
      return true;
  return false;
}

bool programHoldsLibrary() {
  const char *path =
      getauxval(AT_BASE) == 0 ? program_invocation_name : "/proc/self/exe";
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat status;
  void *bytes = MAP_FAILED;
  if (fstat(fd, &status) == 0 && status.st_size > 0)
    bytes = mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ,
                 MAP_PRIVATE, fd, 0);
  close(fd);
  if (bytes == MAP_FAILED)
    return false;
  const bool holds = holdsLibrary(static_cast<const char *>(bytes),
                                  static_cast<std::size_t>(status.st_size));
  munmap(bytes, static_cast<std::size_t>(status.st_size));
  return holds;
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

#if defined(__i386__)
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
#endif

void noticeWhatCannotBeSeen() {
  if (library == nullptr) {
    if (programHoldsLibrary())
      notice(program, " has the Lua library linked into it and does not "
                      "export it: none of its calls of the C API can be "
                      "traced");
    else
      notice(program, " does not load the Lua library: no call of the C API "
                      "can be traced, unless it loads the library later");
    return;
  }
  if (library == program)
    notice(program, " has the Lua library linked into it: its own calls of "
                    "the C API cannot be traced, only those of the C modules "
                    "that it loads");
  if (libraryIsLuaJIT() && !LUAJIT_UNWINDS_THROUGH_WRAPPERS)
    notice(program, " runs on LuaJIT, whose errors cannot unwind through the "
                    "tracer on this CPU: an error raised in a traced call "
                    "ends the program, even inside a protected call");
}

void noticeOtherLibrary(const Object *other) {
  Text more;
  more.literal(", besides ");
  writeObjectPath(more, library);
  more.literal(": its calls into it are not traced");
  more.put('\0');
  notice(other, " loads another Lua library", more.whole() ? more.data() : "");
}

// ---- References outside the procedure linkage table

struct Rebinding {
  const Object *object;
  Text cannot; // the functions whose references cannot be rewritten
};

void rebind(const char *name, std::uintptr_t *word, void *data) {
  auto &rebinding = *static_cast<Rebinding *>(data);
  const bool inLibrary = rebinding.object == library;
  Id id;
  const bool ofTheApi = !inLibrary && std::strncmp(name, "lua", 3) == 0 &&
                        idOf(name, id) && realAddress(id) != 0 &&
                        *word == realAddress(id);
  std::uintptr_t wrapper = 0;
  if (ofTheApi)
    wrapper = entry(id).wrapper;
  else if (*word != 0)
    wrapper = libraryFunctionWrapper(name, inLibrary, *word);
  if (wrapper == 0 || rewriteWord(rebinding.object->map, word, wrapper) ||
      !ofTheApi) // for a function of the C library, only the trace is less
                 // exact
    return;
  rebinding.cannot.text(rebinding.cannot.size() == 0 ? "" : ", ");
  rebinding.cannot.text(name);
}

bool followed(const Object *object) {
  const char *name = object->map->l_name;
  return object == program ||
         (name != nullptr && *name != '\0' &&
          std::strncmp(name, "linux-", 6) != 0); // not the vDSO
}

// Binds the references outside the PLT of the objects loaded by now, which
// are relocated by now, to what the PLT's are bound to: the wrappers.
// Called with the objects' lock held.
void rebindLoaded() {
  for (Object *object = firstObject; object != nullptr; object = object->next) {
    if (object->patched || !followed(object))
      continue;
    object->patched = true;
    Rebinding rebinding{object, {}};
    forEachDataReference(object->map, &rebind, &rebinding);
    if (rebinding.cannot.size() == 0)
      continue;
    rebinding.cannot.literal(" other than through its procedure linkage table, "
                             "and the tracer cannot rebind them: their calls "
                             "from it are not traced");
    rebinding.cannot.put('\0');
    if (rebinding.cannot.whole())
      notice(object, " refers to ", rebinding.cannot.data());
  }
}

} // namespace

void programStarts() {
  // An error that LuaJIT raises inside a traced call unwinds through the
  // wrapper's frame, with the unwinder of the program's namespace, which on
  // i386 does not find the tables of the auditor's namespace on its own:
  // they are given to it as the tables of code made at run time are, once
  // the program's C library is set up to take them.
#if defined(__i386__)
  std::uintptr_t registerFrame = 0;
  {
    std::lock_guard<SpinLock> hold(objectsLock);
    for (const Object *o = firstObject; o != nullptr && registerFrame == 0;
         o = o->next)
      if (followed(o))
        registerFrame = definedFunction(o->map, "__register_frame");
  }
  const void *tables = unwindTables();
  if (registerFrame != 0 && tables != nullptr)
    reinterpret_cast<void (*)(const void *)>(registerFrame)(tables);
#endif
}

bool errorsUnwindThroughTheTracer() {
  return !libraryIsLuaJIT() || LUAJIT_UNWINDS_THROUGH_WRAPPERS;
}

std::uintptr_t objectLoaded(link_map *map) {
  std::lock_guard<SpinLock> hold(objectsLock);
  Object *object = newObject(map);
  if (object == nullptr)
    return 0;
  if (program == nullptr)
    program = object;
  else
    object->path.store(absolutePath(map->l_name), std::memory_order_release);
  if (definedFunction(map, "lua_gettop") != 0) {
    if (library == nullptr) {
      learnLibrary(object);
    } else if (otherLibrary == nullptr) {
      otherLibrary = object;
      if (started) // loaded by the program as it runs
        noticeOtherLibrary(object);
    }
  }
  return reinterpret_cast<std::uintptr_t>(object);
}

void objectUnloaded(std::uintptr_t cookie) {
  Object *object = objectOf(cookie);
  if (object == nullptr)
    return;
  if (object == program) {
    endTrace();
    return;
  }
  std::lock_guard<SpinLock> hold(objectsLock);
  object->patched = true; // there is nothing left of it to rebind
  object->start.store(0, std::memory_order_relaxed);
  object->end.store(0, std::memory_order_relaxed);
  if (object == otherLibrary)
    otherLibrary = nullptr;
  if (object == library) {
    // Loaded again, it will be the library again, wherever it lands.
    library = nullptr;
    for (std::atomic<std::uintptr_t> &address : realAddresses)
      address.store(0);
  }
}

bool isProgram(std::uintptr_t cookie) {
  return cookie != 0 && objectOf(cookie) == program;
}

constexpr char LUAOPEN[] = "luaopen_";

std::uintptr_t bindingFor(const char *name, std::uintptr_t from,
                          std::uintptr_t to, std::uintptr_t real,
                          bool lookedUp) {
  if (from == to || from == 0 || to == 0 || launcherImage)
    return real;
  const Object *definer = objectOf(to);
  if (lookedUp) {
    // dlsym holds the linker's lock: whatever it loaded is relocated.
    std::lock_guard<SpinLock> hold(objectsLock);
    rebindLoaded();
  }
  const Object *traced = library.load();
  Id id;
  if (std::strncmp(name, "lua", 3) == 0 && idOf(name, id)) {
    if (definer != traced || traced == nullptr)
      return real;
    return entry(id).wrapper;
  }
  // A module's luaopen_ function, which the library looks up to run it.
  if (lookedUp && options().check && traced != nullptr &&
      objectOf(from) == traced && definer != traced &&
      std::strncmp(name, LUAOPEN, sizeof LUAOPEN - 1) == 0)
    return functionTrampoline(real);
  const std::uintptr_t wrapper =
      libraryFunctionWrapper(name, objectOf(from) == traced, real);
  return wrapper != 0 ? wrapper : real;
}

void objectsChanging() {
  std::lock_guard<SpinLock> hold(objectsLock);
  if (started)
    rebindLoaded();
}

void programLoaded() {
  if (started)
    return;
  launcherImage =
      program != nullptr && definedFunction(program->map, LAUNCHER_MARK) != 0;
  startOutput(launcherImage);
  startCalls();
  Text path;
  writeProgramPath(path);
  if (program != nullptr && path.whole() && path.size() < sizeof programPath) {
    std::memcpy(programPath, path.data(), path.size());
    programPath[path.size()] = '\0';
    program->path.store(absolutePath(programPath), std::memory_order_release);
  }
  if (launcherImage)
    return;
  std::lock_guard<SpinLock> hold(objectsLock);
  started = true;
  noticeWhatCannotBeSeen();
  if (otherLibrary != nullptr)
    noticeOtherLibrary(otherLibrary);
  rebindLoaded();
}

bool objectHolding(std::uintptr_t address, Holder &holder) {
  for (const Object *o = firstObject.load(std::memory_order_acquire);
       o != nullptr; o = o->next.load(std::memory_order_acquire)) {
    if (address >= o->start.load(std::memory_order_relaxed) &&
        address < o->end.load(std::memory_order_relaxed)) {
      holder = {o->path.load(std::memory_order_acquire), o->bias};
      return holder.path != nullptr;
    }
  }
  return false;
}
