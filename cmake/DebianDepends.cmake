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
