#include "platform.hpp"

// Both runtimes call the panic handler and exit by themselves: Lua 5.1
// finds no protected call to jump to, LuaJIT's unwinder no frame to stop
// at.
void panicOnUnprotectedErrors(lua_State *) {}
