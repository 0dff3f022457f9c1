// luahosts-trace --check: each call of the C API checked against the API's
// rules before the library's function runs, and after it returns; what
// breaks them is reported (reports.hpp), once for each site and check.
#pragma once

#include <cstdint>

#include <lua.hpp>

#include "api.hpp"
#include "threads.hpp"

// Before the call of ID with these arguments, made at SITE (its return
// address in the program), whose Frame is t.frames[frame], the innermost.
void checkBefore(ThreadTrace &t, int frame, Id id, const Value *values,
                 std::uintptr_t site);

// After it returned RESULT, before its Frame is forgotten.
void checkAfter(ThreadTrace &t, int frame, Id id, const Value *values,
                const Value &result, std::uintptr_t site);

// The thread has no call in progress any more.
void checksLeft(ThreadTrace &t);

// A C function of the program's, which the library runs on L, begins in
// the Frame F: its stack as the library gives it.
void functionEntered(ThreadTrace &t, Frame &f, lua_State *L);

// The C function at FUNCTION returned RESULTS to the library.
void checkResults(ThreadTrace &t, lua_State *L, int results,
                  std::uintptr_t function);
