# What the toolchain files of the Windows CPUs beside this one share:
# Debian's mingw-w64 cross compilers for LUAHOSTS_MINGW, in their posix
# threads variant (the C++ library's threads are those of winpthreads).
# LUAHOSTS_WINE_ARCH is the kind of Wine prefix that runs its programs;
# LuaJIT's build tools, which run on this machine while it builds, are
# built with LUAHOSTS_LUAJIT_HOST_CC for pointers of the target's size.
set(CMAKE_SYSTEM_NAME Windows)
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
