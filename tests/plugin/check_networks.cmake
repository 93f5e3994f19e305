# Lists the weight blobs a plugin library carries (their local symbols) and
# fails unless they are exactly EXPECTED: a library links only the networks
# its effect runs.
find_program(NM nm REQUIRED)
execute_process(COMMAND ${NM} ${PLUGIN} OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${PLUGIN}")
endif()
string(REGEX MATCHALL "qorfx_model_weights_[a-z_]+" blobs "${table}")
list(REMOVE_DUPLICATES blobs)
list(TRANSFORM blobs REPLACE "qorfx_model_weights_" "")
list(SORT blobs)
set(expected ${EXPECTED})
list(SORT expected)
if(NOT blobs STREQUAL expected)
  message(FATAL_ERROR "${PLUGIN} carries the networks '${blobs}', expected '${expected}'")
endif()
message(STATUS "networks: ${blobs}")
