# Building on the two runtimes built from Debian's sources with their checks
# of API calls on (runtimes.sh beside this file), in place of Debian's
# packages: found through pkg-config, the stock interpreters among their
# programs. A host that misuses the API (reads a stack index that is not
# there, pushes past the room that it was given) then ends at the call,
# with the check's message, where Debian's libraries would let it go on.
luahosts_build_runtimes("${CMAKE_CURRENT_LIST_DIR}/runtimes.sh" "${LUAHOSTS_CHECKED_RUNTIMES}")
set(ENV{PKG_CONFIG_PATH} "${luahosts_pc_dirs}")
set(lib_dirs "")
foreach(runtime IN LISTS LUAHOSTS_RUNTIMES)
  list(APPEND lib_dirs "${LUAHOSTS_CHECKED_RUNTIMES}/${runtime}/lib")
endforeach()
# The libraries have Debian's sonames: an installed host too keeps loading
# the checked one, not the system's.
set(CMAKE_INSTALL_RPATH "${lib_dirs}")
