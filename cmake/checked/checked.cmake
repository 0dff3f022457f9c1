# Building on the two runtimes built from Debian's sources with their checks
# of API calls on (runtimes.sh beside this file), in place of Debian's
# packages: found through pkg-config, the stock interpreters among their
# programs. A host that misuses the API (reads past the top of the stack,
# pushes past the room that it was given) then ends at the call, with the
# check's message, where Debian's libraries would let it go on.
execute_process(COMMAND "${CMAKE_CURRENT_LIST_DIR}/runtimes.sh" "${LUAHOSTS_CHECKED_RUNTIMES}"
  COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${CMAKE_CURRENT_LIST_DIR}/runtimes.sh" "${CMAKE_CURRENT_LIST_DIR}/../debian-sources.sh")
set(pc_dirs "")
set(lib_dirs "")
foreach(runtime IN LISTS LUAHOSTS_RUNTIMES)
  list(APPEND pc_dirs "${LUAHOSTS_CHECKED_RUNTIMES}/${runtime}/lib/pkgconfig")
  list(APPEND lib_dirs "${LUAHOSTS_CHECKED_RUNTIMES}/${runtime}/lib")
endforeach()
list(JOIN pc_dirs ":" pc_dirs)
set(ENV{PKG_CONFIG_PATH} "${pc_dirs}")
# The libraries have Debian's sonames: an installed host too keeps loading
# the checked one, not the system's.
set(CMAKE_INSTALL_RPATH "${lib_dirs}")
