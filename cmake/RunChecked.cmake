# For the project's cmake -P scripts: run_checked(<out> <command> <args>...)
# runs the command, puts its standard output into <out>, and stops the script
# with the command line, its status and both outputs if it fails.
function(run_checked out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    list(JOIN ARGN " " _cmd)
    message(FATAL_ERROR "${_cmd} failed (${_rc}):\n${_out}${_err}")
  endif()
  set(${out} "${_out}" PARENT_SCOPE)
endfunction()
