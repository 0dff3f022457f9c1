// What the hosts need done differently on each platform. The build picks
// the one implementation of the platform it builds for.
#pragma once

#include <lua.hpp>

// Makes sure that an error raised outside any protected call ends the
// process as the Lua library's own fatal path does on Linux: the state's
// panic handler writes the panic line, then the process exits with status
// 1. Called once, with the host's one state.
void panicOnUnprotectedErrors(lua_State *L);
