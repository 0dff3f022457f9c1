// The hooks of the dynamic linker's audit interface (rtld-audit(7)) through
// which the tracer comes between a program, or a module that it loads, and
// the Lua library: the linker asks at each binding of a function which
// address to bind, and for a function of the C API gets its wrapper. The
// library's calls of its own functions are bound as they are.
#include <link.h>

#include <cstdint>

#include "tracer.hpp"

namespace {

std::uintptr_t bound(std::uintptr_t real, std::uintptr_t *refcook,
                     std::uintptr_t *defcook, const char *name) {
  if (*refcook == *defcook)
    return real;
  void *wrapper =
      wrapperFor(name, reinterpret_cast<link_map *>(*defcook), real);
  return wrapper != nullptr ? reinterpret_cast<std::uintptr_t>(wrapper) : real;
}

} // namespace

extern "C" {

unsigned int la_version(unsigned int) {
  return LAV_CURRENT;
}

unsigned int la_objopen(link_map *map, Lmid_t lmid, std::uintptr_t *cookie) {
  *cookie = reinterpret_cast<std::uintptr_t>(map);
  if (lmid != LM_ID_BASE)
    return 0;
  meetObject(map);
  return LA_FLG_BINDTO | LA_FLG_BINDFROM;
}

void la_preinit(std::uintptr_t *) {
  checkProgram();
}

unsigned int la_objclose(std::uintptr_t *cookie) {
  if (isProgram(reinterpret_cast<link_map *>(*cookie)))
    endTrace();
  return 0;
}

// The one hook that differs between 32-bit and 64-bit programs.
#if __ELF_NATIVE_CLASS == 64
std::uintptr_t la_symbind64(Elf64_Sym *sym, unsigned int,
                            std::uintptr_t *refcook, std::uintptr_t *defcook,
                            unsigned int *, const char *name) {
  return bound(sym->st_value, refcook, defcook, name);
}
#else
std::uintptr_t la_symbind32(Elf32_Sym *sym, unsigned int,
                            std::uintptr_t *refcook, std::uintptr_t *defcook,
                            unsigned int *, const char *name) {
  return bound(sym->st_value, refcook, defcook, name);
}
#endif

} // extern "C"
