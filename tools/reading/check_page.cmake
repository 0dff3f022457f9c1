# Writes the reading from TEMPLATE with GENERATOR to OUT and fails, showing
# how they differ, unless it is the page PAGE in the source tree, byte for
# byte.
execute_process(COMMAND "${GENERATOR}" "${TEMPLATE}" "${OUT}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the reading could not be written")
endif()
file(READ "${PAGE}" committed HEX)
file(READ "${OUT}" written HEX)
if(committed STREQUAL written)
  return()
endif()
find_program(DIFF diff)
if(DIFF)
  execute_process(COMMAND "${DIFF}" -u "${PAGE}" "${OUT}")
endif()
message(FATAL_ERROR "docs/reading.md is not what the sources and the built "
  "programs give now: run ./run reading, and commit what it writes")
