# Builds the Debian packages from the build tree and checks what a Raspberry
# Pi would get: name, version, architecture, Depends, the file list, and that
# the packaged binary is for the right machine and needs nothing but libc.
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DDEB_ARCH=arm64 -DELF_MACHINE=AArch64
#         -DVERSION=0.1.0 -DREADELF=... -P check_deb.cmake
cmake_minimum_required(VERSION 3.25)

function(fail)
  string(JOIN "" _msg ${ARGN})
  message(FATAL_ERROR "${_msg}")
endfunction()

function(run out_var)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    list(JOIN ARGN " " _cmd)
    fail("${_cmd} failed (${_rc}):\n${_out}${_err}")
  endif()
  set(${out_var} "${_out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
run(_ cpack --config ${BUILD_DIR}/CPackConfig.cmake -G DEB -B ${WORK_DIR})

set(deb ${WORK_DIR}/luxmon_${VERSION}_${DEB_ARCH}.deb)
if(NOT EXISTS ${deb})
  file(GLOB _made ${WORK_DIR}/*.deb)
  fail("expected ${deb}, cpack made: ${_made}")
endif()

# Control fields.
foreach(field Package Version Architecture Depends Maintainer Section Description)
  run(_v dpkg-deb --field ${deb} ${field})
  string(STRIP "${_v}" _v)
  set(f_${field} "${_v}")
endforeach()
foreach(pair "Package;luxmon" "Version;${VERSION}" "Architecture;${DEB_ARCH}")
  list(GET pair 0 _k)
  list(GET pair 1 _want)
  if(NOT f_${_k} STREQUAL _want)
    fail("${_k}: '${f_${_k}}', expected '${_want}'")
  endif()
endforeach()
foreach(_k Maintainer Section Description)
  if(f_${_k} STREQUAL "")
    fail("empty ${_k} field")
  endif()
endforeach()
if(NOT f_Depends MATCHES "^libc6 \\(>= ([0-9]+(\\.[0-9]+)+)\\)$")
  fail("Depends: '${f_Depends}', expected only libc6 with a minimum version")
endif()
set(depends_floor ${CMAKE_MATCH_1})

# Every regular file in the package, with its mode; nothing more, nothing less.
run(_listing dpkg-deb --contents ${deb})
string(REGEX REPLACE "\n$" "" _listing "${_listing}")
string(REPLACE "\n" ";" _lines "${_listing}")
set(files "")
foreach(_line IN LISTS _lines)
  if(_line MATCHES "^(-[rwx-]+) [^ ]+ +[0-9]+ [0-9-]+ [0-9:]+ \\./(.*)$")
    list(APPEND files "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
  elseif(NOT _line MATCHES "^d")
    fail("unexpected entry in the package: ${_line}")
  endif()
endforeach()
list(SORT files)
set(expected
  "-rw-r--r-- usr/share/doc/luxmon/README.md"
  "-rw-r--r-- usr/share/doc/luxmon/raspberry-pi.md"
  "-rw-r--r-- usr/share/man/man1/luxmon.1.gz"
  "-rwxr-xr-x usr/bin/luxmon")
list(SORT expected)
if(NOT files STREQUAL expected)
  string(REPLACE ";" "\n  " _got "${files}")
  string(REPLACE ";" "\n  " _want "${expected}")
  fail("package files:\n  ${_got}\nexpected:\n  ${_want}")
endif()

# The binary as installed on the Pi.
run(_ dpkg-deb -x ${deb} ${WORK_DIR}/root)
set(bin ${WORK_DIR}/root/usr/bin/luxmon)
run(_hdr ${READELF} --file-header ${bin})
if(NOT _hdr MATCHES "Machine: +${ELF_MACHINE}\n")
  fail("luxmon is not built for ${ELF_MACHINE}:\n${_hdr}")
endif()
run(_sections ${READELF} --section-headers --wide ${bin})
if(_sections MATCHES "\\.debug_|\\.symtab")
  fail("luxmon in the package is not stripped")
endif()

run(_dyn ${READELF} --dynamic --version-info --wide ${bin})
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" _needed "${_dyn}")
foreach(_entry IN LISTS _needed)
  if(NOT _entry MATCHES "\\[(libc\\.so\\.6|ld-linux[^]]*)\\]")
    fail("luxmon needs more than libc: ${_entry}")
  endif()
endforeach()
if(_needed STREQUAL "")
  fail("no NEEDED entries: luxmon is not dynamically linked against libc")
endif()

# Depends must name the oldest glibc that provides every symbol version the
# binary asks for: none above it, and at least one at it.
string(REGEX MATCHALL "Name: GLIBC_[0-9]+(\\.[0-9]+)+" _versions "${_dyn}")
set(_reached FALSE)
foreach(_v IN LISTS _versions)
  string(REPLACE "Name: GLIBC_" "" _v "${_v}")
  if(_v VERSION_GREATER depends_floor)
    fail("luxmon needs GLIBC_${_v} but Depends allows libc6 ${depends_floor}")
  elseif(_v VERSION_EQUAL depends_floor)
    set(_reached TRUE)
  endif()
endforeach()
if(NOT _reached)
  fail("Depends asks for libc6 ${depends_floor}, more than luxmon needs (${_versions})")
endif()

message(STATUS "${deb}: ${f_Architecture}, Depends: ${f_Depends}")
