# Cross-compiling for IBM Z Linux, Debian's s390x port, big-endian; the
# programs run under qemu. Debian's LuaJIT there is the luajit2 line, which
# runs s390x code as an interpreter only (its packages keep the pkg-config
# name luajit).
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(LUAHOSTS_GNU_TRIPLET s390x-linux-gnu)
set(LUAHOSTS_DEBIAN_ARCH s390x)
set(LUAHOSTS_MULTIARCH s390x-linux-gnu)
set(LUAHOSTS_QEMU qemu-s390x-static)
set(LUAHOSTS_DEBIAN_LUAJIT luajit2 libluajit2-5.1-2 libluajit2-5.1-dev)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain.cmake)
