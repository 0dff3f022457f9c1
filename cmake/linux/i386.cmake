# Cross-compiling for 32-bit x86 Linux, Debian's i386 port: i686 without
# SSE2, so floating-point arithmetic is the x87's, as there. This machine's
# kernel runs the programs itself.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(LUAHOSTS_GNU_TRIPLET i686-linux-gnu)
set(LUAHOSTS_DEBIAN_ARCH i386)
set(LUAHOSTS_MULTIARCH i386-linux-gnu)
set(LUAHOSTS_LOADER ld-linux.so.2)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain.cmake)
