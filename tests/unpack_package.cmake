# Makes the build's zip with cpack and unpacks it into TO, afresh.
file(REMOVE_RECURSE "${TO}")
execute_process(COMMAND ${CPACK_COMMAND} -G ZIP -B "${TO}"
  WORKING_DIRECTORY "${BINARY_DIR}" COMMAND_ERROR_IS_FATAL ANY)
file(GLOB zips "${TO}/*.zip")
list(LENGTH zips count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made ${count} zips in ${TO}")
endif()
file(ARCHIVE_EXTRACT INPUT "${zips}" DESTINATION "${TO}")
