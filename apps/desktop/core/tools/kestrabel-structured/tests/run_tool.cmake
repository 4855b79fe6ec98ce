# Runs the tool in this folder and compares its one line and exit status.
execute_process(COMMAND ${TOOL} ${ARGS} WORKING_DIRECTORY ${DIR}
  OUTPUT_VARIABLE out RESULT_VARIABLE status)
file(READ ${DIR}/${EXPECTED} wanted)
if(NOT out STREQUAL wanted OR NOT status STREQUAL STATUS)
  message(FATAL_ERROR "exit ${status}, answer:\n${out}\nwanted exit ${STATUS}:\n${wanted}")
endif()
