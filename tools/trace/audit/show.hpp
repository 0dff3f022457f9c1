// How the tracer writes what crosses the C API: the call as written in C,
// its result, and the stack.
#pragma once

#include "api.hpp"
#include "text.hpp"

// The call as written in C. NAMES, where not null, has for each parameter
// the name to write in place of its value, or null: a state that is closed
// cannot be asked for its name.
void writeCall(Text &out, const Entry &called, const Value *values,
               const char *const *names = nullptr);

// A stack index as the trace writes it: a pseudo-index by its name.
void writeIndex(Text &out, long long index);

// Two spaces and the manual's mark of the function, with -m, where the
// manual gives it one.
void writeMark(Text &out, const Entry &called);

// " = " and the result, for a function that has one; L is the state that
// the call worked on, where the result may be.
void writeResult(Text &out, const Entry &called, const Value *values,
                 const Value &result, lua_State *L);

// The stack, bottom first, as a C comment: its topmost values, as many as
// the options show.
void writeStack(Text &out, lua_State *L);

// The same for another thread than the call's own, named in the comment.
void writeStackOf(Text &out, lua_State *thread);
