# Runs kestrabel-invoke on INPUT in a fresh data folder and compares its
# lines with EXPECTED, the ids it makes written as dec-ID.
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${TOOL} --data ${WORK}
  INPUT_FILE ${INPUT} OUTPUT_VARIABLE output RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "kestrabel-invoke exited with ${code}")
endif()
if(NOT EXISTS ${WORK}/workspace.kesta)
  message(FATAL_ERROR "no workspace.kesta in ${WORK}")
endif()
string(REGEX REPLACE "dec-[0-9a-f]+-[0-9a-f]+-4[0-9a-f]+-[89ab][0-9a-f]+-[0-9a-f]+" "dec-ID" output "${output}")
file(READ ${EXPECTED} expected)
if(NOT output STREQUAL expected)
  file(WRITE ${WORK}.actual "${output}")
  message(FATAL_ERROR "answers differ from ${EXPECTED}; see ${WORK}.actual")
endif()
