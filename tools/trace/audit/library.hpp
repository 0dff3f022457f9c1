// The objects of the program as the dynamic linker loads them: which of
// them is the Lua library whose calls are traced, what the tracer binds in
// place of what, and what it cannot see.
#pragma once

#include <link.h>

#include <cstdint>

// An object that the linker loaded into the program's namespace: returns
// the cookie by which the linker's hooks name it.
std::uintptr_t objectLoaded(link_map *object);

// An object that the linker unloads.
void objectUnloaded(std::uintptr_t cookie);

// Whether the object of the cookie is the program's own.
bool isProgram(std::uintptr_t cookie);

// The address to bind for the symbol NAME, which the object of `from`
// refers to and the object of `to` defines at REAL; `lookedUp` when the
// binding is the result of dlsym.
std::uintptr_t bindingFor(const char *name, std::uintptr_t from,
                          std::uintptr_t to, std::uintptr_t real,
                          bool lookedUp);

// The linker is about to load or unload objects: those loaded before are
// relocated by now.
void objectsChanging();

// The program and the libraries that it needs are loaded and relocated,
// and none has run: the image starts.
void programLoaded();

// Whether an error that the library raises unwinds through the tracer's
// frames to the protected call that catches it: not on LuaJIT on a CPU
// whose unwinder stops at them.
bool errorsUnwindThroughTheTracer();

// The program's main function is about to run, its C library set up.
void programStarts();

// The object that holds an address of code: its path, absolute (the
// program's as writeProgramPath gives it), and the load bias that the
// address has beside its virtual address in the object's file. False where
// no object loaded now holds it. Asks the C library for nothing: it serves
// calls in any thread.
struct Holder {
  const char *path;
  std::uintptr_t bias;
};
bool objectHolding(std::uintptr_t address, Holder &holder);
