# Fails when man, showing a page of PAGES at WIDTH columns on a UTF-8
# terminal, warns about it: a line it cannot break (a table wider than the
# page), a macro, an escape or a character it does not know.
foreach(page IN LISTS PAGES)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=MANOPT --unset=MANROFFOPT
            MANWIDTH=${WIDTH} LC_ALL=C.UTF-8 ${MAN} --warnings=w -l ${page}
    OUTPUT_QUIET ERROR_VARIABLE warnings RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(SEND_ERROR "${page} at ${WIDTH} columns:\n${warnings}")
  endif()
endforeach()
