// What the dynamic linker's hooks (audit.cpp) ask of the wrappers of the
// C API (calls.cpp).
#pragma once

#include <link.h>

#include <cstdint>

// The wrapper to bind in place of the function NAME, which the object DEFINER
// defines at REAL; null for a function that is not traced, or that another
// Lua library than the first one met defines.
void *wrapperFor(const char *name, link_map *definer, std::uintptr_t real);

// An object that the linker loaded into the program's namespace: the first
// is the program's own, whether the kernel started it or the linker was
// run as a program with the program's path.
void meetObject(link_map *object);

// Whether the object is the program's own.
bool isProgram(const link_map *object);

// Says on the trace what the tracer cannot see in the program, before it
// starts: called once the program and its libraries are loaded.
void checkProgram();

// Ends the trace at the end of the program: the calls still in progress
// there did not return.
void endTrace();
