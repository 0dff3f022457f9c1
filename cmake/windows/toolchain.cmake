# Cross-compiling for 64-bit Windows with Debian's mingw-w64, in its posix
# threads variant (the C++ library's threads are those of winpthreads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(LUAHOSTS_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LUAHOSTS_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LUAHOSTS_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${LUAHOSTS_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${LUAHOSTS_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs and modules that need none of mingw-w64's own DLLs: its C++
# library, libgcc and winpthreads are linked in. The Lua runtime stays a DLL
# (its import library is not a static one).
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
