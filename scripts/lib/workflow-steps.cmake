# Prints the steps of one workflow preset of CMakePresets.json, one
# "type name" line each, in their order, for scripts/lib/workflow.sh.
#
#   cmake -DPRESETS=CMakePresets.json -DWORKFLOW=name -P workflow-steps.cmake
cmake_minimum_required(VERSION 3.25)

file(READ ${PRESETS} _json)
string(JSON _count LENGTH "${_json}" workflowPresets)
math(EXPR _last "${_count} - 1")
foreach(_i RANGE ${_last})
  string(JSON _name GET "${_json}" workflowPresets ${_i} name)
  if(NOT _name STREQUAL WORKFLOW)
    continue()
  endif()
  string(JSON _steps LENGTH "${_json}" workflowPresets ${_i} steps)
  math(EXPR _steps_last "${_steps} - 1")
  foreach(_s RANGE ${_steps_last})
    string(JSON _type GET "${_json}" workflowPresets ${_i} steps ${_s} type)
    string(JSON _step GET "${_json}" workflowPresets ${_i} steps ${_s} name)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${_type} ${_step}")
  endforeach()
  return()
endforeach()
message(FATAL_ERROR "${PRESETS} has no workflow preset '${WORKFLOW}'")
