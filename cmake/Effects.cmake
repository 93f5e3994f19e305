# Reads fx/effects.list: QORFX_EFFECTS, the effects' names in order, and per
# name QORFX_EFFECT_<name>_SOURCE (the stem of its files in fx/),
# QORFX_EFFECT_<name>_CODE (its four-character unique ID),
# QORFX_EFFECT_<name>_LIBRARY (QorFx<name>) and QORFX_EFFECT_<name>_ANALYSES
# (person, depth or both). QORFX_LIBRARIES: every library's target name;
# QORFX_LOOK: the first effect's name. Also writes the harness contract's
# table of the analyses each library runs (base/library_analyses.h in the
# build tree).
set(QORFX_EFFECT_LIST ${CMAKE_CURRENT_LIST_DIR}/../fx/effects.list)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QORFX_EFFECT_LIST})
file(STRINGS ${QORFX_EFFECT_LIST} qorfxEffectRows REGEX "^[ \t]*[^# \t]")
set(QORFX_EFFECTS)
set(QORFX_LIBRARIES)
foreach(row IN LISTS qorfxEffectRows)
  string(STRIP "${row}" row)
  string(REGEX REPLACE "[ \t]+" ";" fields "${row}")
  list(POP_FRONT fields name source code)
  string(LENGTH "${code}" codeLength)
  if(NOT source OR NOT codeLength EQUAL 4)
    message(FATAL_ERROR "fx/effects.list: the row '${row}' needs a source and a four-character code")
  endif()
  list(APPEND QORFX_EFFECTS ${name})
  list(APPEND QORFX_LIBRARIES QorFx${name})
  set(QORFX_EFFECT_${name}_SOURCE ${source})
  set(QORFX_EFFECT_${name}_LIBRARY QorFx${name})
  set(QORFX_EFFECT_${name}_CODE ${code})
  set(QORFX_EFFECT_${name}_ANALYSES ${fields})
endforeach()
list(GET QORFX_EFFECTS 0 QORFX_LOOK)

set(qorfxAnalysesRows "// Made from fx/effects.list by cmake/Effects.cmake.\n")
foreach(name IN LISTS QORFX_EFFECTS)
  set(person false)
  set(depth false)
  if("person" IN_LIST QORFX_EFFECT_${name}_ANALYSES)
    set(person true)
  endif()
  if("depth" IN_LIST QORFX_EFFECT_${name}_ANALYSES)
    set(depth true)
  endif()
  set(QORFX_EFFECT_${name}_PERSON ${person})
  set(QORFX_EFFECT_${name}_DEPTH ${depth})
  string(APPEND qorfxAnalysesRows "    {\"${QORFX_EFFECT_${name}_CODE}\", ${person}, ${depth}},  // ${name}\n")
endforeach()
set(QORFX_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(CONFIGURE OUTPUT ${QORFX_GENERATED_DIR}/base/library_analyses.h CONTENT "${qorfxAnalysesRows}")
