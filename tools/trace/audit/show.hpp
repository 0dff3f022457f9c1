// How the tracer writes what crosses the C API: the values of the calls'
// parameters and results, the call as written in C, and the stack.
#pragma once

#include "api.hpp"
#include "line.hpp"

// The value of the given kind; `next` is the one after it, the length of
// Bytes.
void writeValue(Text &out, Kind kind, const Value &value, const Value &next);

// The call as written in C.
void writeCall(Text &out, const Entry &called, const Value *values);

// The whole stack, bottom first, as a C comment.
void writeStack(Text &out, lua_State *L);
