# Fails when what skip_reasons.awk makes of the report differs, byte for
# byte, from what is expected of it.
execute_process(COMMAND ${AWK} -f ${DIR}/skip_reasons.awk ${DIR}/report.xml
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
file(READ ${DIR}/expected.txt expected)
if(NOT status EQUAL 0 OR NOT err STREQUAL "" OR NOT out STREQUAL expected)
  message(FATAL_ERROR "status ${status}, standard error:\n${err}\n"
    "standard output:\n${out}\nexpected:\n${expected}")
endif()
