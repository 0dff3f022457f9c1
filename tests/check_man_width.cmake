# Fails when man, showing a page of PAGES at WIDTH columns on a UTF-8
# terminal, warns about it: a line it cannot break (a table wider than the
# page), a macro, an escape or a character it does not know; and when a
# line that it shows is wider than WIDTH all the same, as a line of an
# example is, which man does not break. The widths are counted where man
# writes ASCII, a column a byte.
foreach(page IN LISTS PAGES)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=MANOPT --unset=MANROFFOPT
            MANWIDTH=${WIDTH} LC_ALL=C.UTF-8 ${MAN} --warnings=w -l ${page}
    OUTPUT_QUIET ERROR_VARIABLE warnings RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(SEND_ERROR "${page} at ${WIDTH} columns:\n${warnings}")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=MANOPT --unset=MANROFFOPT
            MANWIDTH=${WIDTH} LC_ALL=C ${MAN} -l ${page}
    OUTPUT_VARIABLE shown ERROR_QUIET)
  # One column for each character that a list would take for its own.
  string(REGEX REPLACE "[][\\;]" "." shown "${shown}")
  string(REPLACE "\n" ";" lines "${shown}")
  foreach(line IN LISTS lines)
    string(LENGTH "${line}" columns)
    if(columns GREATER WIDTH)
      message(SEND_ERROR "${page}: a line of ${columns} columns at ${WIDTH}:\n${line}")
    endif()
  endforeach()
endforeach()
