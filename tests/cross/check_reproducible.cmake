# Builds luxmon, the firmware images and every package in two build folders of
# different names and depths, and checks that each firmware image's .bin, .hex
# and .elf and each .deb come out byte for byte the same: nothing of the folders'
# paths or of the build's time may reach them.
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=Ninja -DBUILD_TYPE=...
#         -DTOOLCHAIN=... -P check_reproducible.cmake
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/RunChecked.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
set(folders ${WORK_DIR}/one ${WORK_DIR}/second-build/deeper)
foreach(build IN LISTS folders)
  run_checked(_ ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
    -DLUXMON_BUILD_TESTS=OFF "-DLUXMON_DEB_MAINTAINER=Reproducible Build <build@luxmon.test>")
  run_checked(_ ${CMAKE_COMMAND} --build ${build})
  run_checked(_ cpack --config ${build}/CPackConfig.cmake -G DEB -B ${build}/deb)
endforeach()

list(GET folders 0 a)
list(GET folders 1 b)
set(compared "")
set(differ "")
file(GLOB debs RELATIVE ${a}/deb ${a}/deb/*.deb)
if(NOT debs)
  message(FATAL_ERROR "cpack made no package in ${a}/deb")
endif()
foreach(image solvane solvane-hse-bypass)
  foreach(ext bin hex elf)
    list(APPEND files ${image}/firmware/Solvane.${ext})
  endforeach()
endforeach()
foreach(d IN LISTS debs)
  list(APPEND files deb/${d})
endforeach()
foreach(f IN LISTS files)
  if(NOT EXISTS ${b}/${f})
    message(FATAL_ERROR "${b}/${f} is missing")
  endif()
  file(SHA256 ${a}/${f} _ha)
  file(SHA256 ${b}/${f} _hb)
  if(_ha STREQUAL _hb)
    list(APPEND compared "${_ha}  ${f}")
  else()
    list(APPEND differ "${f}: ${_ha} / ${_hb}")
  endif()
endforeach()
string(REPLACE ";" "\n  " compared "${compared}")
message(STATUS "identical from ${a} and ${b}:\n  ${compared}")
if(differ)
  string(REPLACE ";" "\n  " differ "${differ}")
  message(FATAL_ERROR "differ between the two build folders:\n  ${differ}")
endif()
