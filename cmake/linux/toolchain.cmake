# What the toolchain files of the Linux CPUs beside this one share: Debian's
# cross compiler for LUAHOSTS_GNU_TRIPLET, with its own C and C++ libraries,
# and the Lua runtimes of that CPU, which cross.cmake unpacks from Debian's
# packages of LUAHOSTS_DEBIAN_ARCH (its multiarch directory is
# LUAHOSTS_MULTIARCH). The programs of such a build run through
# LUAHOSTS_QEMU, qemu's user-mode emulator of that CPU, or where this
# machine's kernel runs them itself (LUAHOSTS_QEMU unset), through the
# dynamic loader LUAHOSTS_LOADER of the unpacked root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${LUAHOSTS_GNU_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${LUAHOSTS_GNU_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${LUAHOSTS_GNU_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
