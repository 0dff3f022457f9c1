// The wrappers of the C API (calls.cpp), and of the few functions of the C
// library through which a program leaves calls unfinished: longjmp, exit
// and fork, as the dynamic linker's hooks (audit.cpp) ask for them.
#pragma once

#include <cstdint>

// The wrapper to bind in place of the C library's function NAME at REAL,
// called from the Lua library itself or from another object; 0 for a
// function that the tracer does not follow.
std::uintptr_t libraryFunctionWrapper(const char *name, bool fromLuaLibrary,
                                      std::uintptr_t real);

// With --check, the trampoline that the library is to run in place of the
// program's C function at FUNCTION (calls.cpp).
std::uintptr_t functionTrampoline(std::uintptr_t function);

// As the image starts.
void startCalls();

// Ends the trace of the image: the calls still in progress in the thread
// that ends it did not return.
void endTrace();
