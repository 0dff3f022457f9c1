// What every lesson does alike, apart from what it shows: reading its
// command line, making its state as the hosts make theirs, running a chunk
// of Lua under lua_pcall, and naming the status of a call that failed.
#pragma once

#include <lua.hpp>

// The state of the lesson NAME, with the standard libraries open, for the
// run that its command line asks for: `failing` when its one argument is
// "fail", its main path when it has none. Any other command line ends the
// program with the usage on standard error and status 2, and no memory for
// the state with a message and status 1. An error raised outside any
// protected call then ends the program through the state's panic function
// on every platform.
lua_State *openLesson(const char *name, int argc, char *argv[], bool &failing);

// Runs the chunk, named NAME in error messages, under lua_pcall; when it
// fails, prints "NAME: " and the error message on standard error and takes
// the message off the stack. Returns lua_pcall's status.
int runChunk(lua_State *L, const char *name, const char *chunk);

// The status of a call that failed, by its name: LUA_ERRRUN for an error
// raised while the call ran, LUA_ERRMEM when memory ran out, LUA_ERRERR
// when the message handler failed; luajit2 on s390x, under qemu, returns
// another number.
const char *failureName(int status);
