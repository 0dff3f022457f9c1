# Building on Linux for another Linux CPU (the toolchain files beside this
# one): the Lua runtimes and stock interpreters are Debian's packages of
# that CPU, unpacked by runtimes.sh into a root of the build's own and found
# through pkg-config in it, and the build's programs run from that root,
# through qemu or that root's dynamic loader: the test programs as
# CMAKE_CROSSCOMPILING_EMULATOR, and every program for that CPU that they
# start through the launcher (LUAHOSTS_LAUNCHER).
set(LUAHOSTS_LINUX_RUNTIMES "${PROJECT_BINARY_DIR}/linux-runtimes" CACHE PATH
  "Where the runtimes for other Linux CPUs are unpacked and kept")
set(root "${LUAHOSTS_LINUX_RUNTIMES}/${LUAHOSTS_DEBIAN_ARCH}")

if(NOT LUAHOSTS_DEBIAN_LUAJIT)
  set(LUAHOSTS_DEBIAN_LUAJIT luajit libluajit-5.1-2 libluajit-5.1-dev)
endif()
# The runtimes and their interpreters, the C and C++ libraries that they and
# the build's programs run on, the Debian modules that the tests load, and
# elfutils' libdw, with the libraries that it needs and the pkg-config files
# that its own names, through which luahosts-trace reads debug information.
execute_process(COMMAND "${CMAKE_CURRENT_LIST_DIR}/runtimes.sh"
    ${LUAHOSTS_DEBIAN_ARCH} "${root}"
    libc6 libgcc-s1 libstdc++6 libreadline8 libtinfo6
    liblua5.1-0 liblua5.1-0-dev lua5.1 ${LUAHOSTS_DEBIAN_LUAJIT}
    lua-cjson lua-filesystem
    libdw1 libdw-dev libelf1 libelf-dev zlib1g zlib1g-dev liblzma5 liblzma-dev
    libbz2-1.0
  COMMAND_ERROR_IS_FATAL ANY)

# The directories of that CPU's libraries in the root.
set(LUAHOSTS_LINUX_LIBRARY_DIRS
  "${root}/lib/${LUAHOSTS_MULTIARCH}" "${root}/usr/lib/${LUAHOSTS_MULTIARCH}")
list(JOIN LUAHOSTS_LINUX_LIBRARY_DIRS ":" multiarch_libs)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${root}")
set(ENV{PKG_CONFIG_LIBDIR} "${root}/usr/lib/${LUAHOSTS_MULTIARCH}/pkgconfig:${root}/usr/share/pkgconfig")
list(APPEND CMAKE_FIND_ROOT_PATH "${root}")
# Debian's lua5.1.pc leaves out the multiarch directory where its luaconf.h
# finds lua5.1-deb-multiarch.h: the native compiler looks there by itself.
set(LUAHOSTS_RUNTIME_INCLUDES "${root}/usr/include/${LUAHOSTS_MULTIARCH}")
add_link_options("LINKER:-rpath-link,${multiarch_libs}")

# Emulated, a program takes up to about ten times as long; through the
# loader, as long as natively.
if(LUAHOSTS_QEMU)
  find_program(qemu ${LUAHOSTS_QEMU} NO_CACHE REQUIRED)
  # The guest's loader finds its libraries in the root's multiarch
  # directories, which qemu shows the guest at their usual place.
  set(launcher "${qemu}" -L "${root}"
    -E "LD_LIBRARY_PATH=/lib/${LUAHOSTS_MULTIARCH}:/usr/lib/${LUAHOSTS_MULTIARCH}")
  set(kind emulator)
  set(slowdown 10)
else()
  set(launcher "${root}/lib/${LUAHOSTS_MULTIARCH}/${LUAHOSTS_LOADER}"
    --library-path "${multiarch_libs}")
  set(kind loader)
  set(slowdown 1)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR "${launcher}")
set(LUAHOSTS_LAUNCHER "${launcher}" CACHE STRING
  "What starts the programs for ${CMAKE_SYSTEM_PROCESSOR}" FORCE)
set(LUAHOSTS_LAUNCHER_KIND ${kind} CACHE STRING "What LUAHOSTS_LAUNCHER is" FORCE)
set(LUAHOSTS_LAUNCHER_SLOWDOWN ${slowdown} CACHE STRING
  "How many times as long a program may take through LUAHOSTS_LAUNCHER" FORCE)
