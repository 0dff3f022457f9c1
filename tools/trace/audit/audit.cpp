// The hooks of the dynamic linker's audit interface (rtld-audit(7)) through
// which the tracer comes between a program, or a module that it loads, and
// the Lua library: the linker asks at each binding of a function which
// address to bind, and for a function of the C API gets its wrapper.
#include <link.h>

#include <cstdint>

#include "library.hpp"

// The auditor's only exported functions (CMakeLists.txt).
#pragma GCC visibility push(default)
extern "C" {

unsigned int la_version(unsigned int) {
  return LAV_CURRENT;
}

unsigned int la_objopen(link_map *map, Lmid_t lmid, std::uintptr_t *cookie) {
  if (lmid != LM_ID_BASE) {
    *cookie = 0;
    return 0;
  }
  *cookie = objectLoaded(map);
  return *cookie != 0 ? LA_FLG_BINDTO | LA_FLG_BINDFROM : 0;
}

// The first time the objects are consistent, the program and what it
// needs are loaded and relocated, and nothing has run; later, a dlopen or
// dlclose begins, and what earlier ones loaded is relocated.
void la_activity(std::uintptr_t *, unsigned int flag) {
  if (flag == LA_ACT_CONSISTENT)
    programLoaded();
  else
    objectsChanging();
}

void la_preinit(std::uintptr_t *) {
  programStarts();
}

unsigned int la_objclose(std::uintptr_t *cookie) {
  objectUnloaded(*cookie);
  return 0;
}

// The one hook that differs between 32-bit and 64-bit programs.
#if __ELF_NATIVE_CLASS == 64
std::uintptr_t la_symbind64(Elf64_Sym *sym, unsigned int,
                            std::uintptr_t *refcook, std::uintptr_t *defcook,
                            unsigned int *flags, const char *name) {
  return bindingFor(name, *refcook, *defcook, sym->st_value,
                    (*flags & LA_SYMB_DLSYM) != 0);
}
#else
std::uintptr_t la_symbind32(Elf32_Sym *sym, unsigned int,
                            std::uintptr_t *refcook, std::uintptr_t *defcook,
                            unsigned int *flags, const char *name) {
  return bindingFor(name, *refcook, *defcook, sym->st_value,
                    (*flags & LA_SYMB_DLSYM) != 0);
}
#endif

} // extern "C"
#pragma GCC visibility pop
