# cmake -DPYTHON=... -DGENERATOR=... -DSOURCES=... -DCOMMITTED=... -DOUT=... -P generator_check.cmake
# Runs the model generator into OUT and compares every file it writes with
# the committed copy in COMMITTED.
file(REMOVE_RECURSE ${OUT})
execute_process(
  COMMAND ${PYTHON} ${GENERATOR} --models ${SOURCES} --out ${OUT}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the generator failed (${status})")
endif()

file(GLOB generated RELATIVE ${OUT} ${OUT}/*)
list(LENGTH generated count)
if(count EQUAL 0)
  message(FATAL_ERROR "the generator wrote nothing into ${OUT}")
endif()
set(mismatches "")
foreach(name IN LISTS generated)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${name} ${COMMITTED}/${name}
    RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    list(APPEND mismatches ${name})
  endif()
endforeach()
if(mismatches)
  message(FATAL_ERROR "regenerated files differ from the committed nn/models/: ${mismatches}")
endif()
message(STATUS "${count} generated files match: ${generated}")
