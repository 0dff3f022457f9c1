// The states, threads and values that the trace has met, each by a name
// of its own, and the panic functions that the program set. A state is
// known by its registry, which all its threads share.
#pragma once

#include <lua.hpp>

#include "text.hpp"

// A state that the library has just made, with luaL_newstate or with
// lua_newstate: the tracer's panic function takes the place of the one
// that it came with.
void stateMade(lua_State *L, bool byAuxiliaryLibrary);

// A thread that lua_newthread has just made in L's state.
void threadMade(lua_State *L, lua_State *thread);

// Gives the state or thread its name now, if it has none yet: a state
// about to close cannot be asked for one afterwards.
void meetState(lua_State *L);

// A state that lua_close has just closed: its names are forgotten.
void stateClosed(lua_State *L);

// The name of the state or thread: L for the first state, L2, L3 for the
// states after it, T1, T2 for the other threads, in the order the trace met
// them; NULL for none.
void writeStateName(Text &out, lua_State *L);

// The name that the trace gave the state or thread, if it gave it one:
// false where it did not. L is not read: it may be gone.
bool writeKnownName(Text &out, lua_State *L);

// The value at the index, a table, function, userdata or thread, by its
// type and the number that the trace gave it where it first showed it:
// table#1, function#2, thread#T1.
void writeIdentity(Text &out, lua_State *L, int index, int type);

// What lua_atpanic does for the program: the panic function that it sets
// is kept for the tracer's to call; returns the one that it set before.
lua_CFunction setProgramPanic(lua_State *L, lua_CFunction panic);

// The panic function that the program has for L's state, which may be the
// one that luaL_newstate gives a state; null for none.
struct ProgramPanic {
  lua_CFunction function = nullptr;
  bool isTheLibrarys = false; // it writes the PANIC line and returns
};
ProgramPanic programPanic(lua_State *L);

// The tracer's own panic function (calls.cpp).
int tracedPanic(lua_State *L);
