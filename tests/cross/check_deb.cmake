# Builds the Debian packages from the build tree and checks what a Raspberry
# Pi would get: name, version, architecture, Depends, the file list, that
# the packaged binary is for the right machine, hardened, stripped, needs
# nothing but libc and has its debug information in luxmon-dbgsym, the
# installed documents' links, the maintainer scripts, the systemd unit's exposure,
# and the development package's pkg-config file. With FIRMWARE_DIR, also the firmware
# package: architecture all, the three image files exactly as built. Then
# lintian on every package: any error or warning fails.
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DDEB_ARCH=arm64 -DELF_MACHINE=AArch64
#         -DMULTIARCH=aarch64-linux-gnu -DVERSION=0.1.0 -DREADELF=... -DLINTIAN=...
#         -DSYSTEMD_ANALYZE=... [-DFIRMWARE_DIR=...] -P check_deb.cmake
cmake_minimum_required(VERSION 3.25)

function(fail)
  string(JOIN "" _msg ${ARGN})
  message(FATAL_ERROR "${_msg}")
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/RunChecked.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
run_checked(_ cpack --config ${BUILD_DIR}/CPackConfig.cmake -G DEB -B ${WORK_DIR})

set(deb ${WORK_DIR}/luxmon_${VERSION}_${DEB_ARCH}.deb)
if(NOT EXISTS ${deb})
  file(GLOB _made ${WORK_DIR}/*.deb)
  fail("expected ${deb}, cpack made: ${_made}")
endif()

# Control fields.
foreach(field Package Version Architecture Depends Maintainer Section Description)
  run_checked(_v dpkg-deb --field ${deb} ${field})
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

# Every regular file in a package, with its mode; nothing more, nothing less.
function(check_files deb)
  run_checked(_listing dpkg-deb --contents ${deb})
  string(REGEX REPLACE "\n$" "" _listing "${_listing}")
  string(REPLACE "\n" ";" _lines "${_listing}")
  set(files "")
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^(-[rwx-]+) [^ ]+ +[0-9]+ [0-9-]+ [0-9:]+ \\./(.*)$")
      list(APPEND files "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
    elseif(NOT _line MATCHES "^d")
      fail("unexpected entry in ${deb}: ${_line}")
    endif()
  endforeach()
  list(SORT files)
  set(expected ${ARGN})
  list(SORT expected)
  if(NOT files STREQUAL expected)
    string(REPLACE ";" "\n  " _got "${files}")
    string(REPLACE ";" "\n  " _want "${expected}")
    fail("${deb} files:\n  ${_got}\nexpected:\n  ${_want}")
  endif()
endfunction()

# Every package's documentation folder: its copyright and the changelog.
function(doc_files out package)
  set(${out} "-rw-r--r-- usr/share/doc/${package}/copyright"
             "-rw-r--r-- usr/share/doc/${package}/changelog.gz" PARENT_SCOPE)
endfunction()

doc_files(_doc luxmon)
check_files(${deb} ${_doc}
  "-rw-r--r-- usr/share/doc/luxmon/README.md"
  "-rw-r--r-- usr/share/doc/luxmon/raspberry-pi.md"
  "-rw-r--r-- usr/share/doc/luxmon/solvane.md"
  "-rw-r--r-- usr/share/doc/luxmon/architecture.md"
  "-rw-r--r-- usr/share/man/man1/luxmon.1.gz"
  "-rw-r--r-- usr/lib/systemd/system/luxmon.service"
  "-rw-r--r-- usr/lib/sysusers.d/luxmon.conf"
  "-rwxr-xr-x usr/bin/luxmon")

# The binary as installed on the Pi.
run_checked(_ dpkg-deb -x ${deb} ${WORK_DIR}/root)

# Every relative link of the installed documents leads to a file the
# package installs.
file(GLOB _pages ${WORK_DIR}/root/usr/share/doc/luxmon/*.md)
foreach(_page IN LISTS _pages)
  file(READ ${_page} _text)
  # (A "]" would keep CMake from splitting the list of matches.)
  string(REPLACE "](" "<link>" _text "${_text}")
  string(REGEX MATCHALL "<link>[^)#]+" _links "${_text}")
  get_filename_component(_dir ${_page} DIRECTORY)
  foreach(_link IN LISTS _links)
    string(SUBSTRING "${_link}" 6 -1 _target)
    if(_target MATCHES "^[a-z]+:")
      continue()
    endif()
    if(NOT EXISTS ${_dir}/${_target})
      fail("${_page} links to ${_target}, which the package does not install")
    endif()
  endforeach()
endforeach()

# The maintainer scripts: shell, failing on any error.
run_checked(_ dpkg-deb --control ${deb} ${WORK_DIR}/control)
foreach(_script postinst postrm)
  file(STRINGS ${WORK_DIR}/control/${_script} _head LIMIT_COUNT 2)
  if(NOT _head STREQUAL "#!/bin/sh;set -e")
    fail("${_script} does not start with #!/bin/sh and set -e: ${_head}")
  endif()
endforeach()

# The unit's sandbox leaves an exposure of 2.0 or less. (That it loads, with
# the program it starts in place, the service test checks in a container
# where the package is installed.)
set(_unit ${WORK_DIR}/root/usr/lib/systemd/system/luxmon.service)
if(NOT SYSTEMD_ANALYZE OR NOT EXISTS "${SYSTEMD_ANALYZE}")
  fail("systemd-analyze is not installed (scripts/setup.sh installs systemd)")
endif()
run_checked(_security ${SYSTEMD_ANALYZE} security --offline=true --no-pager ${_unit})
if(NOT _security MATCHES "Overall exposure level for luxmon\\.service: ([0-9]+\\.[0-9]+)")
  fail("no exposure level in:\n${_security}")
endif()
set(_exposure ${CMAKE_MATCH_1})
message(STATUS "luxmon.service exposure: ${_exposure}")
if(_exposure VERSION_GREATER 2.0)
  fail("luxmon.service has an exposure of ${_exposure}, more than 2.0:\n${_security}")
endif()
set(bin ${WORK_DIR}/root/usr/bin/luxmon)
run_checked(_hdr ${READELF} --file-header ${bin})
if(NOT _hdr MATCHES "Machine: +${ELF_MACHINE}\n")
  fail("luxmon is not built for ${ELF_MACHINE}:\n${_hdr}")
endif()
run_checked(_sections ${READELF} --section-headers --wide ${bin})
if(_sections MATCHES "\\.debug_|\\.symtab|\\.comment")
  fail("luxmon in the package is not stripped")
endif()

# Hardened: position-independent, relocations resolved at start and then
# read-only, checked C library calls and the stack protector.
run_checked(_program ${READELF} --dynamic --program-headers --dyn-syms --wide ${bin})
foreach(pair "Flags: NOW PIE;PIE and bind-now" "GNU_RELRO;RELRO" "__snprintf_chk@;fortify"
             "__stack_chk_fail@;the stack protector")
  list(GET pair 0 _mark)
  list(GET pair 1 _what)
  string(FIND "${_program}" "${_mark}" _at)
  if(_at EQUAL -1)
    fail("luxmon is built without ${_what} (no '${_mark}' in readelf's view)")
  endif()
endforeach()

# Its debug information, under its build ID, in luxmon-dbgsym.
run_checked(_notes ${READELF} --notes ${bin})
if(NOT _notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
  fail("luxmon has no build ID")
endif()
set(_debug usr/lib/debug/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug)
set(dbg ${WORK_DIR}/luxmon-dbgsym_${VERSION}_${DEB_ARCH}.deb)
run_checked(_v dpkg-deb --field ${dbg} Depends)
string(STRIP "${_v}" _v)
if(NOT _v STREQUAL "luxmon (= ${VERSION})")
  fail("luxmon-dbgsym Depends: '${_v}'")
endif()
doc_files(_doc luxmon-dbgsym)
check_files(${dbg} ${_doc} "-rw-r--r-- ${_debug}")
run_checked(_ dpkg-deb -x ${dbg} ${WORK_DIR}/root)
run_checked(_debug_sections ${READELF} --section-headers --wide ${WORK_DIR}/root/${_debug})
if(NOT _debug_sections MATCHES "\\.debug_info")
  fail("${_debug} holds no debug information")
endif()

run_checked(_dyn ${READELF} --dynamic --version-info --wide ${bin})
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

# The development package: the object, its header and a pkg-config file for
# the prefix the package installs to.
set(dev ${WORK_DIR}/i2cbackend-dev_${VERSION}_${DEB_ARCH}.deb)
set(_libdir usr/lib/${MULTIARCH})
doc_files(_doc i2cbackend-dev)
check_files(${dev} ${_doc}
  "-rw-r--r-- ${_libdir}/i2cbackend.o"
  "-rw-r--r-- ${_libdir}/pkgconfig/i2cbackend.pc"
  "-rw-r--r-- usr/include/i2cbackend/dev_hardware_i2c.h")
run_checked(_ dpkg-deb -x ${dev} ${WORK_DIR}/root)
run_checked(_hdr ${READELF} --file-header ${WORK_DIR}/root/${_libdir}/i2cbackend.o)
if(NOT _hdr MATCHES "Type: +REL " OR NOT _hdr MATCHES "Machine: +${ELF_MACHINE}\n")
  fail("i2cbackend.o is not a relocatable object for ${ELF_MACHINE}:\n${_hdr}")
endif()
file(READ ${WORK_DIR}/root/${_libdir}/pkgconfig/i2cbackend.pc _pc)
foreach(_line "prefix=/usr" "libdir=\${prefix}/lib/${MULTIARCH}" "Version: ${VERSION}")
  string(FIND "${_pc}" "${_line}\n" _at)
  if(_at EQUAL -1)
    fail("i2cbackend.pc lacks '${_line}':\n${_pc}")
  endif()
endforeach()

# lintian, on everything cpack made: the tags, whatever they are, are shown.
function(lintian)
  if(NOT LINTIAN OR NOT EXISTS "${LINTIAN}")
    fail("lintian is not installed (scripts/setup.sh installs it)")
  endif()
  file(GLOB _debs ${WORK_DIR}/*.deb)
  execute_process(COMMAND ${LINTIAN} --no-cfg --display-level ">=pedantic" ${_debs}
    OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc)
  message(STATUS "lintian on ${_debs}:\n${_out}")
  string(REGEX MATCHALL "(^|\n)[EW]: [^\n]*" _bad "${_out}")
  if(_bad OR NOT _rc EQUAL 0)
    fail("lintian (status ${_rc}) finds errors or warnings:\n${_out}${_err}")
  endif()
endfunction()

if(NOT FIRMWARE_DIR)
  lintian()
  return()
endif()
set(fw ${WORK_DIR}/solvane-firmware_${VERSION}_all.deb)
if(NOT EXISTS ${fw})
  fail("expected ${fw}")
endif()
foreach(pair "Package;solvane-firmware" "Version;${VERSION}" "Architecture;all" "Depends;")
  list(GET pair 0 _k)
  list(LENGTH pair _n)
  set(_want "")
  if(_n GREATER 1)
    list(GET pair 1 _want)
  endif()
  run_checked(_v dpkg-deb --field ${fw} ${_k})
  string(STRIP "${_v}" _v)
  if(NOT _v STREQUAL _want)
    fail("solvane-firmware ${_k}: '${_v}', expected '${_want}'")
  endif()
endforeach()
set(_fw_files Solvane.elf Solvane.bin Solvane.hex)
doc_files(_listed solvane-firmware)
list(APPEND _listed "-rw-r--r-- usr/share/lintian/overrides/solvane-firmware")
foreach(_f IN LISTS _fw_files)
  list(APPEND _listed "-rw-r--r-- usr/share/solvane-firmware/${_f}")
endforeach()
check_files(${fw} ${_listed})
run_checked(_ dpkg-deb -x ${fw} ${WORK_DIR}/fw)
foreach(_f IN LISTS _fw_files)
  file(SHA256 ${FIRMWARE_DIR}/${_f} _built)
  file(SHA256 ${WORK_DIR}/fw/usr/share/solvane-firmware/${_f} _packaged)
  if(NOT _built STREQUAL _packaged)
    fail("${_f} in the package differs from the build's")
  endif()
endforeach()
run_checked(_hdr ${READELF} --file-header ${WORK_DIR}/fw/usr/share/solvane-firmware/Solvane.elf)
if(NOT _hdr MATCHES "Machine: +ARM\n")
  fail("Solvane.elf is not an ARM image:\n${_hdr}")
endif()
message(STATUS "${fw}: all, ${_fw_files}")

# The copyright covers what the linker took from the toolchain's libraries:
# each picolibc member by its source path, each libgcc member by its name.
file(READ ${WORK_DIR}/fw/usr/share/doc/solvane-firmware/copyright _copyright)
file(STRINGS ${FIRMWARE_DIR}/Solvane.map _map REGEX "/lib(c|gcc)\\.a\\([^)]+\\)")
set(_members "")
foreach(_line IN LISTS _map)
  string(REGEX MATCHALL "[^ (]+/lib(c|gcc)\\.a\\([^)]+\\)" _found "${_line}")
  list(APPEND _members ${_found})
endforeach()
list(REMOVE_DUPLICATES _members)
if(NOT _members)
  fail("no library member named in ${FIRMWARE_DIR}/Solvane.map")
endif()
foreach(_m IN LISTS _members)
  string(REGEX MATCH "^(.*)\\(([^)]+)\\)$" _ "${_m}")
  set(_archive ${CMAKE_MATCH_1})
  set(_object ${CMAKE_MATCH_2})
  if(_archive MATCHES "libgcc\\.a$")
    string(REGEX REPLACE "\\.o$" "" _want "${_object}")
  else()
    set(_x ${WORK_DIR}/members)
    file(MAKE_DIRECTORY ${_x})
    run_checked(_ ar x ${_archive} ${_object} --output=${_x})
    run_checked(_info ${READELF} --debug-dump=info ${_x}/${_object})
    if(NOT _info MATCHES "DW_AT_name[^\n]*: ([^\n]*/)?newlib/libc/([^\n]+)\n")
      fail("cannot tell the source of ${_m}")
    endif()
    set(_want "picolibc/${CMAKE_MATCH_2}")
  endif()
  string(FIND "${_copyright}" "${_want}" _at)
  if(_at EQUAL -1)
    fail("Solvane links ${_m} (${_want}), which the firmware's copyright does not name")
  endif()
endforeach()

lintian()
