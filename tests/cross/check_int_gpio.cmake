# Builds luxmon the way the Raspberry Pi notes tell users of other boards to,
# with -DLUXMON_INT_SYSFS_GPIO=<GPIO>, runs it on the Linux bench (a Pi 4 on
# 6.6, whose INT line is 516) for two cycles and checks from the bench's
# trace that it exported and read that sysfs line and no other.
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGPIO=516 -DGENERATOR=Ninja
#         -DBUILD_TYPE=... -DC_COMPILER=... -DCXX_COMPILER=... [-DTOOLCHAIN=...]
#         (-DLUXBENCH=<runner> | -DEMULATOR=<emulator|args> -DKERNEL=<bench library>)
#         -P check_int_gpio.cmake
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/RunChecked.cmake)

set(build ${WORK_DIR}/build)
set(config -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR}
  -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DLUXMON_BUILD_TESTS=OFF -DLUXMON_INT_SYSFS_GPIO=${GPIO}
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
if(TOOLCHAIN)
  list(APPEND config -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
run_checked(_ ${CMAKE_COMMAND} ${config})
run_checked(_ ${CMAKE_COMMAND} --build ${build} --target luxmon)

set(trace ${WORK_DIR}/trace.txt)
file(REMOVE ${trace})
if(LUXBENCH)
  set(launch ${LUXBENCH} --gpio-layout pi4 --scenario steady --cycles 2 --trace ${trace} --)
else()
  # The bench library goes into the emulated process only: in qemu's own
  # environment the host's loader would try to preload it into qemu.
  string(REPLACE "|" ";" emulator "${EMULATOR}")
  set(launch ${emulator} -E LD_PRELOAD=${KERNEL} -E LUXBENCH_GPIO_LAYOUT=pi4 -E LUXBENCH_SCENARIO=steady
    -E LUXBENCH_SIGINT=cycles=2 -E LUXBENCH_TRACE=${trace})
endif()
# (execute_process drops the CR of CR LF pairs.)
execute_process(COMMAND ${launch} ${build}/linux/luxmon
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "\nHandler:exit\n$" OR NOT err STREQUAL "")
  message(FATAL_ERROR "luxmon built for GPIO ${GPIO}: status ${rc}\n${out}${err}")
endif()

file(STRINGS ${trace} gpio_events REGEX "\\] G ")
list(TRANSFORM gpio_events REPLACE "^\\[[ 0-9.]+\\] " "")
set(reads 0)
foreach(e IN LISTS gpio_events)
  if(e MATCHES "^G export \"([0-9]+)\"$")
    if(NOT CMAKE_MATCH_1 STREQUAL GPIO)
      message(FATAL_ERROR "exported line ${CMAKE_MATCH_1}, not ${GPIO}: ${e}")
    endif()
    set(exported TRUE)
  elseif(e MATCHES "gpio([0-9]+)/([a-z]+)")
    if(NOT CMAKE_MATCH_1 STREQUAL GPIO)
      message(FATAL_ERROR "touched line ${CMAKE_MATCH_1}, not ${GPIO}: ${e}")
    endif()
    if(CMAKE_MATCH_2 STREQUAL "value" AND e MATCHES "-> \"[01]\\\\n\"$")
      math(EXPR reads "${reads} + 1")
    endif()
  else()
    message(FATAL_ERROR "unexpected GPIO event: ${e}")
  endif()
endforeach()
if(NOT exported OR NOT reads EQUAL 2)
  string(REPLACE ";" "\n  " _ev "${gpio_events}")
  message(FATAL_ERROR "expected an export of ${GPIO} and one value read per cycle:\n  ${_ev}")
endif()
