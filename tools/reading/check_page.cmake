# Writes the reading from TEMPLATE with GENERATOR to OUT and fails, showing
# how they differ, unless it is the page PAGE in the source tree, byte for
# byte. RUNTIME is the runtime of the programs that it runs.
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
if(RUNTIME STREQUAL "lua5.1")
  message(FATAL_ERROR "${PAGE} is not what the sources and the built "
    "programs give now: run ./run reading, and commit what it writes")
endif()
message(FATAL_ERROR "${PAGE}, written on Lua 5.1, is not what the "
  "programs give on ${RUNTIME}: after ./run reading, what is left above is "
  "where ${RUNTIME} differs, which the reading must then show apart")
