# Run by CPack on the staged tree of each package before it is packed
# (CPACK_PRE_BUILD_SCRIPTS), to ship what Debian ships: programs and shared
# objects stripped of their symbols and of the sections that only say how
# they were built, with the strip of their CPU (CPACK_LUAHOSTS_STRIP); man
# pages and changelogs compressed with gzip -9n, so that the same tree
# gives the same bytes.
find_program(GZIP gzip REQUIRED)
set(elf_magic 7f454c46)
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS staged)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(magic STREQUAL elf_magic)
    set(symbols "")
    if(file MATCHES "\\.so(\\.[0-9.]+)?$")
      set(symbols --strip-unneeded)
    endif()
    execute_process(COMMAND "${CPACK_LUAHOSTS_STRIP}" ${symbols}
        --remove-section=.comment --remove-section=.note "${file}"
      COMMAND_ERROR_IS_FATAL ANY)
  elseif(file MATCHES "/share/man/|/share/doc/[^/]+/changelog$" AND NOT file MATCHES "\\.gz$")
    execute_process(COMMAND "${GZIP}" -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
