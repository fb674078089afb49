# Configures the project with INT-line settings as a user would type them and
# checks which ones configure refuses: leading zeros would reach the C++
# source as octal (010 is 8, 0516 is 334) or as no number at all (09).
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DC_COMPILER=...
#         -DCXX_COMPILER=... -P check_int_line_settings.cmake
cmake_minimum_required(VERSION 3.25)

set(refusal "a decimal number from 0 to 999, without leading zeros")
# setting=value, then what configure must do.
set(cases
  "LUXMON_INT_GPIO=010|refused"
  "LUXMON_INT_GPIO=09|refused"
  "LUXMON_INT_GPIO=00|refused"
  "LUXMON_INT_GPIO=1000|refused"
  "LUXMON_INT_GPIO=|refused"
  "LUXMON_INT_SYSFS_GPIO=0516|refused"
  "LUXMON_INT_SYSFS_GPIO=-1|refused"
  "LUXMON_INT_GPIO=0|accepted"
  "LUXMON_INT_GPIO=10|accepted"
  "LUXMON_INT_SYSFS_GPIO=516|accepted")

set(failures "")
set(n 0)
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 setting)
  list(GET parts 1 expect)
  string(REGEX REPLACE "=.*" "" name "${setting}")
  string(REGEX REPLACE "^[^=]*=" "" value "${setting}")
  math(EXPR n "${n} + 1")
  set(build ${WORK_DIR}/case${n})
  file(REMOVE_RECURSE ${build})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR}
      -DLUXMON_BUILD_TESTS=OFF -DCMAKE_C_COMPILER=${C_COMPILER}
      -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -D${setting}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  # CMake wraps the message's lines; compare it unwrapped.
  string(REGEX REPLACE "[ \n]+" " " said "${err}")
  set(line "${name} is '${value}': ${refusal}")
  if(expect STREQUAL "refused" AND (rc EQUAL 0 OR NOT said MATCHES "${line}"))
    string(APPEND failures "${setting}: configure did not refuse it with \"${line}\" (status ${rc})\n${err}\n")
  elseif(expect STREQUAL "accepted" AND NOT rc EQUAL 0)
    string(APPEND failures "${setting}: configure refused it (status ${rc})\n${err}\n")
  endif()
  file(REMOVE_RECURSE ${build})
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
