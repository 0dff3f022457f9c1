# Fails when any C++ source of the project differs from what clang-format makes of it.
file(GLOB_RECURSE sources LIST_DIRECTORIES false
  ${SOURCE_DIR}/hosts/*.cpp ${SOURCE_DIR}/hosts/*.hpp
  ${SOURCE_DIR}/modules/*.cpp ${SOURCE_DIR}/modules/*.hpp
  ${SOURCE_DIR}/tests/*.cpp ${SOURCE_DIR}/tests/*.hpp
  ${SOURCE_DIR}/bench/*.cpp ${SOURCE_DIR}/bench/*.hpp
  ${SOURCE_DIR}/support/*.cpp ${SOURCE_DIR}/support/*.hpp
  ${SOURCE_DIR}/examples/*.cpp ${SOURCE_DIR}/examples/*.hpp
  ${SOURCE_DIR}/fuzz/*.cpp ${SOURCE_DIR}/fuzz/*.hpp)
execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${sources} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "clang-format: the files above need formatting (./run format)")
endif()
