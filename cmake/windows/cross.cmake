# Building on Linux for Windows (the toolchain files beside this one): the
# two runtimes cross-built from Debian's sources by runtimes.sh and found
# through pkg-config as on Linux, and the Windows programs that the build
# and the tests run, run under Wine in a prefix of the build's own. A
# native build on Windows needs none of this: there pkg-config finds the
# runtimes that MSYS2 (or any other source) installed.
set(LUAHOSTS_WINDOWS_RUNTIMES "${PROJECT_BINARY_DIR}/windows-runtimes" CACHE PATH
  "Where the runtimes for Windows are built and kept")
set(LUAHOSTS_WINE_PREFIX "${PROJECT_BINARY_DIR}/wine" CACHE PATH
  "The Wine prefix that runs the build's Windows programs")

luahosts_build_runtimes("${CMAKE_CURRENT_LIST_DIR}/runtimes.sh" "${LUAHOSTS_WINDOWS_RUNTIMES}"
  ${LUAHOSTS_MINGW} "${LUAHOSTS_LUAJIT_HOST_CC}")
set(ENV{PKG_CONFIG_LIBDIR} "${luahosts_pc_dirs}")
foreach(runtime IN LISTS LUAHOSTS_RUNTIMES)
  list(APPEND CMAKE_FIND_ROOT_PATH "${LUAHOSTS_WINDOWS_RUNTIMES}/${runtime}")
endforeach()

set(CMAKE_CROSSCOMPILING_EMULATOR
  "${CMAKE_CURRENT_LIST_DIR}/wine.sh;${LUAHOSTS_WINE_ARCH};${LUAHOSTS_WINE_PREFIX}")
# Wine shows the Linux file system as drive Z:, so a Windows program finds a
# path of the build as Z: followed by the path.
set(LUAHOSTS_TARGET_PATH_PREFIX "Z:")
