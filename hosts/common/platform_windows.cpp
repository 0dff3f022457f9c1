#include "platform.hpp"

#include <cstdlib>

#include <windows.h>

namespace {

// LuaJIT on Windows, 64-bit and 32-bit x86 alike, raises a Lua error as a
// Windows exception whose code is this, plus the error status in the low
// byte. With no protected call to catch it, Windows ends the process with
// that code: LuaJIT's own call of the panic handler is never reached. (Lua 5.1
// raises no such exception; it calls the panic handler and exits by itself.)
constexpr DWORD LUAJIT_ERROR = 0xE24C4A00;
constexpr DWORD ERROR_STATUS_BITS = 0xFF;

lua_State *hostState = nullptr;
LPTOP_LEVEL_EXCEPTION_FILTER nextFilter = nullptr;

// Runs when no frame took the exception, before anything was unwound: the
// state is as the error left it, its message on top, as when LuaJIT calls
// the panic handler itself. So do that, then exit as LuaJIT would, which
// also flushes what stdio still holds.
LONG WINAPI panicOnLuaJitError(EXCEPTION_POINTERS *exception) {
  const DWORD code = exception->ExceptionRecord->ExceptionCode;
  if ((code & ~ERROR_STATUS_BITS) != LUAJIT_ERROR)
    return nextFilter != nullptr ? nextFilter(exception)
                                 : EXCEPTION_CONTINUE_SEARCH;
  // The handler is only asked for, and put back at once.
  const lua_CFunction panic = lua_atpanic(hostState, nullptr);
  lua_atpanic(hostState, panic);
  if (panic != nullptr)
    panic(hostState);
  std::exit(EXIT_FAILURE);
}

} // namespace

void panicOnUnprotectedErrors(lua_State *L) {
  hostState = L;
  nextFilter = SetUnhandledExceptionFilter(panicOnLuaJitError);
}
