# Cross-compiling for 64-bit ARM Linux, Debian's arm64 port; the programs
# run under qemu.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(LUAHOSTS_GNU_TRIPLET aarch64-linux-gnu)
set(LUAHOSTS_DEBIAN_ARCH arm64)
set(LUAHOSTS_MULTIARCH aarch64-linux-gnu)
set(LUAHOSTS_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain.cmake)
