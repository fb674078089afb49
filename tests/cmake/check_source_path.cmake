# Configures the tree from a checkout whose folder names hold characters a
# regular expression reads as operators, and checks that the test build's
# settings still reach the test code: a GoogleTest source compiled at the
# test optimisation level (-Og), a program's source not.
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DC_COMPILER=...
#         -DCXX_COMPILER=... -P check_source_path.cmake
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/RunChecked.cmake)

# The compile command of one source, from the build's compile_commands.json.
function(compile_command out build source)
  file(READ ${build}/compile_commands.json _db)
  string(JSON _n LENGTH "${_db}")
  math(EXPR _last "${_n} - 1")
  foreach(_i RANGE ${_last})
    string(JSON _file GET "${_db}" ${_i} file)
    if(_file STREQUAL source)
      string(JSON _cmd GET "${_db}" ${_i} command)
      set(${out} "${_cmd}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "${build}: no compile command for ${source}")
endfunction()

# "a+b" is a valid pattern that does not match itself; "c++" is no pattern.
set(folders "a+b" "c++")
# The links go first, so that nothing could reach through them into the tree.
function(clean_work_dir)
  foreach(_folder IN LISTS folders)
    file(REMOVE ${WORK_DIR}/${_folder}/luxmon)
  endforeach()
  file(REMOVE_RECURSE ${WORK_DIR})
endfunction()

clean_work_dir()
set(failures "")
foreach(folder IN LISTS folders)
  # The checkout is the source tree itself, seen through a link in that folder.
  set(checkout ${WORK_DIR}/${folder}/luxmon)
  set(build ${WORK_DIR}/${folder}/build)
  file(MAKE_DIRECTORY ${WORK_DIR}/${folder})
  file(CREATE_LINK ${SOURCE_DIR} ${checkout} SYMBOLIC)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${checkout} -B ${build} -G ${GENERATOR}
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUXMON_CCACHE=OFF
      -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    string(APPEND failures "${folder}: configure failed (status ${rc})\n${err}\n")
    continue()
  endif()
  compile_command(test_cmd ${build} ${checkout}/tests/sim/model/test_adc.cpp)
  compile_command(program_cmd ${build} ${checkout}/sim/model/tsl2591_model.cpp)
  if(NOT test_cmd MATCHES " -Og( |$)")
    string(APPEND failures "${folder}: test code is not compiled at -Og:\n  ${test_cmd}\n")
  endif()
  if(program_cmd MATCHES " -Og( |$)")
    string(APPEND failures "${folder}: a program's source is compiled at -Og:\n  ${program_cmd}\n")
  endif()
endforeach()
clean_work_dir()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
