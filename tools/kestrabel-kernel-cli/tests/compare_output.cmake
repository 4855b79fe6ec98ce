# Runs CLI with INPUT on standard input and compares its standard output with
# the file EXPECTED (a trailing line break ignored).
execute_process(COMMAND ${CLI} INPUT_FILE ${INPUT} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "exit status ${rc}")
endif()
file(READ ${EXPECTED} expected)
string(STRIP "${out}" out)
string(STRIP "${expected}" expected)
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "output differs\n got: ${out}\nwant: ${expected}")
endif()
