# Run by CPack on the staged tree of each package before it is packed
# (CPACK_PRE_BUILD_SCRIPTS): man pages and changelogs compressed as Debian
# ships them, with gzip -9n so that the same tree gives the same bytes.
find_program(GZIP gzip REQUIRED)
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS staged)
  if(file MATCHES "/share/man/|/share/doc/[^/]+/changelog$" AND NOT file MATCHES "\\.gz$")
    execute_process(COMMAND "${GZIP}" -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
