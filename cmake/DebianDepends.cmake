# Included by cpack: checks the maintainer, fixes the packages' time and
# sets the luxmon package's Depends from the binary.
#
# luxmon is linked as a C program and needs only the C library. The oldest
# libc6 that can run it is the highest GLIBC_x.y symbol version it references
# (glibc keeps every older version, so that one is the floor). Anything else
# in NEEDED would need a Depends of its own, so it stops the packaging.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

if(CPACK_DEBIAN_PACKAGE_MAINTAINER STREQUAL "")
  message(FATAL_ERROR "no maintainer for the Debian packages: configure with "
                      "-DLUXMON_DEB_MAINTAINER=\"Name <address>\" (see cmake/Packaging.cmake)")
endif()

# The packages' file times: the changelog entry's date unless the builder
# gives one, as dpkg-buildpackage does.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_LUXMON_CHANGELOG_EPOCH}")
endif()

execute_process(COMMAND ${CPACK_LUXMON_READELF} --dynamic --version-info --wide ${CPACK_LUXMON_BINARY}
  OUTPUT_VARIABLE _elf RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${CPACK_LUXMON_BINARY}")
endif()

string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]]+\\]" _needed "${_elf}")
foreach(_entry IN LISTS _needed)
  string(REGEX REPLACE ".*\\[(.+)\\]" "\\1" _lib "${_entry}")
  if(NOT _lib MATCHES "^(libc\\.so\\.6|ld-linux.*\\.so\\.[0-9]+)$")
    message(FATAL_ERROR "luxmon needs ${_lib}; the package's Depends only covers libc6")
  endif()
endforeach()

set(_floor "")
string(REGEX MATCHALL "Name: GLIBC_[0-9]+(\\.[0-9]+)+" _versions "${_elf}")
foreach(_v IN LISTS _versions)
  string(REPLACE "Name: GLIBC_" "" _v "${_v}")
  if(_floor STREQUAL "" OR _v VERSION_GREATER _floor)
    set(_floor ${_v})
  endif()
endforeach()
if(_floor STREQUAL "")
  message(FATAL_ERROR "no glibc symbol versions found in ${CPACK_LUXMON_BINARY}")
endif()

set(CPACK_DEBIAN_LUXMON_PACKAGE_DEPENDS "libc6 (>= ${_floor})")

# luxmon-mqtt links libmosquitto and the C++ run-time, Debian's own builds
# of them for the target (multiarch). Their symbols files give the oldest
# version of each package that has every symbol the binary takes, which is
# what dpkg-shlibdeps reads. It wants a debian/control and the target's
# architecture, so it runs in a folder of its own.
if(NOT CPACK_LUXMON_MQTT_BINARY STREQUAL "")
  find_program(_shlibdeps dpkg-shlibdeps)
  if(NOT _shlibdeps)
    message(FATAL_ERROR "dpkg-shlibdeps is not installed (package dpkg-dev, scripts/setup.sh)")
  endif()
  set(_arch "${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}")
  if(_arch STREQUAL "")
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE _arch
      OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  set(_dir ${CPACK_PACKAGE_DIRECTORY}/luxmon-mqtt-shlibdeps)
  file(REMOVE_RECURSE ${_dir})
  file(MAKE_DIRECTORY ${_dir}/debian)
  file(WRITE ${_dir}/debian/control
    "Source: luxmon\n\nPackage: luxmon-mqtt\nArchitecture: any\n")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_HOST_ARCH=${_arch}
      DEB_HOST_MULTIARCH=${CPACK_LUXMON_MULTIARCH}
      ${_shlibdeps} -O --warnings=0 ${CPACK_LUXMON_MQTT_BINARY}
    WORKING_DIRECTORY ${_dir}
    OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _rc EQUAL 0 OR NOT _out MATCHES "^shlibs:Depends=(.+)$")
    message(FATAL_ERROR "dpkg-shlibdeps on ${CPACK_LUXMON_MQTT_BINARY} (status ${_rc}): "
                        "${_out}${_err}\n(the target's libmosquitto1 and libstdc++6 come "
                        "through multiarch: scripts/setup.sh)")
  endif()
  set(CPACK_DEBIAN_LUXMON-MQTT_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
  file(REMOVE_RECURSE ${_dir})
endif()
