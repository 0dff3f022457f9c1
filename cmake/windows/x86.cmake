# Cross-compiling for 32-bit Windows on x86 with Debian's mingw-w64: i686,
# whose floating-point arithmetic is the x87's. LuaJIT's build tools are
# 32-bit programs too, linked statically, so that they run here without a
# 32-bit C library.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(LUAHOSTS_MINGW i686-w64-mingw32)
set(LUAHOSTS_WINE_ARCH win32)
set(LUAHOSTS_LUAJIT_HOST_CC "i686-linux-gnu-gcc -static")
include(${CMAKE_CURRENT_LIST_DIR}/toolchain.cmake)
