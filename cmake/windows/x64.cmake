# Cross-compiling for 64-bit Windows with Debian's mingw-w64.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(LUAHOSTS_MINGW x86_64-w64-mingw32)
set(LUAHOSTS_WINE_ARCH win64)
set(LUAHOSTS_LUAJIT_HOST_CC gcc)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain.cmake)
