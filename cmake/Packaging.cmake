# Installation layout and the Debian packages (cpack -G DEB). Components,
# each a package, each also installable alone (cmake --install --component):
#
#   luxmon (the target's architecture):
#     bin/luxmon, stripped
#     share/doc/luxmon/README.md (its links to docs/ made to point beside
#       it), raspberry-pi.md, solvane.md, architecture.md, copyright, changelog.gz
#     share/man/man1/luxmon.1.gz
#     lib/systemd/system/luxmon.service, installed but not enabled
#     lib/sysusers.d/luxmon.conf (the unit's groups, where the system lacks them)
#   luxmon-dbgsym (the target's architecture): luxmon's debug information
#     lib/debug/.build-id/<xx>/<rest of the build ID>.debug
#     share/doc/luxmon-dbgsym/copyright, changelog.gz
#   i2cbackend-dev (the target's architecture):
#     lib/<multiarch>/i2cbackend.o, lib/<multiarch>/pkgconfig/i2cbackend.pc
#     include/i2cbackend/dev_hardware_i2c.h
#     share/doc/i2cbackend-dev/copyright, changelog.gz
#   luxmon-mqtt (the target's architecture), when the build makes the bridge:
#     bin/luxmon-mqtt, stripped
#     lib/systemd/system/luxmon-mqtt.service (installed, not enabled)
#     /etc/default/luxmon-mqtt, a conffile
#     (postinst: /etc/luxmon-mqtt/password, empty, mode 0600, when missing)
#     share/doc/luxmon-mqtt/home-assistant.md, copyright, changelog.gz
#     share/man/man1/luxmon-mqtt.1.gz
#   firmware, package solvane-firmware (architecture all), when the build
#   makes the image:
#     share/solvane-firmware/Solvane-crystal.elf, .bin, .hex (X3 fitted)
#     share/solvane-firmware/Solvane-stlink-clock.elf, .bin, .hex (HSE
#     bypass: the ST-LINK's clock, a stock Nucleo-F103RB)
#     share/doc/solvane-firmware/copyright, changelog.gz
#     share/lintian/overrides/solvane-firmware
#
# The luxmon package's Depends is worked out at cpack time from the glibc
# symbol versions the built binary actually needs (cmake/DebianDepends.cmake):
# dpkg-shlibdeps would only find the cross libc's shlibs file, which asks for
# the exact glibc of the build machine instead of the oldest one that works.
# luxmon-mqtt links Debian's own libraries for the target (multiarch), whose
# symbols files dpkg-shlibdeps reads for its Depends.
#
# Settings:
#   LUXMON_DEB_MAINTAINER  "Name <address>" for the Maintainer field and the
#                          changelog; empty: taken from DEBFULLNAME and
#                          DEBEMAIL (as Debian's own tools do), else from the
#                          source tree's git identity (user.name and
#                          user.email, else the author of the checked-out
#                          commit)
#   SOURCE_DATE_EPOCH      (environment, at cpack time) the packages' file
#                          times; unset: the date of the changelog's entry
include(GNUInstallDirs)

set(LUXMON_DEB_MAINTAINER "" CACHE STRING
  "Maintainer of the Debian packages, \"Name <address>\"; empty: from DEBFULLNAME/DEBEMAIL or git")

function(luxmon_git out)
  find_program(LUXMON_GIT git)
  set(${out} "" PARENT_SCOPE)
  if(LUXMON_GIT)
    execute_process(COMMAND ${LUXMON_GIT} -C ${PROJECT_SOURCE_DIR} ${ARGN}
      OUTPUT_VARIABLE _v ERROR_QUIET RESULT_VARIABLE _rc OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(_rc EQUAL 0)
      set(${out} "${_v}" PARENT_SCOPE)
    endif()
  endif()
endfunction()

# Build folders configured before keep the old default, which named no real
# host: take it as unset.
if(LUXMON_DEB_MAINTAINER STREQUAL "luxmon developers <luxmon@localhost>")
  set_property(CACHE LUXMON_DEB_MAINTAINER PROPERTY VALUE "")
endif()
set(_maintainer "${LUXMON_DEB_MAINTAINER}")
if(_maintainer STREQUAL "" AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  if("$ENV{DEBEMAIL}" MATCHES "<")
    set(_maintainer "$ENV{DEBEMAIL}")
  else()
    set(_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
  endif()
endif()
if(_maintainer STREQUAL "")
  luxmon_git(_name config user.name)
  luxmon_git(_mail config user.email)
  if(NOT _name STREQUAL "" AND NOT _mail STREQUAL "")
    set(_maintainer "${_name} <${_mail}>")
  else()
    luxmon_git(_maintainer log -1 --format=%an\ <%ae>)
  endif()
endif()
string(STRIP "${_maintainer}" _maintainer)
# A name, and an address whose host has a dot: no "localhost" and no bare user.
if(NOT _maintainer MATCHES "^[^<>@]*[^<>@ ] <[^<>@ ]+@[^<>@ ]+\\.[^<>@ .]+>$")
  if(NOT LUXMON_DEB_MAINTAINER STREQUAL "")
    message(FATAL_ERROR "LUXMON_DEB_MAINTAINER '${LUXMON_DEB_MAINTAINER}' is not \"Name <user@host.domain>\"")
  endif()
  message(WARNING "No maintainer for the Debian packages (set LUXMON_DEB_MAINTAINER, or DEBFULLNAME "
                  "and DEBEMAIL): cpack will refuse to build them")
  set(_maintainer "")
endif()
set(LUXMON_PACKAGE_MAINTAINER "${_maintainer}")

# The changelog fixes the version and the packages' time.
set(_changelog_in ${PROJECT_SOURCE_DIR}/packaging/changelog)
file(STRINGS ${_changelog_in} _entry_head LIMIT_COUNT 1)
if(NOT _entry_head MATCHES "^luxmon \\(([^)]+)\\) ")
  message(FATAL_ERROR "${_changelog_in}: first line is not a changelog entry")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "${_changelog_in} is at ${CMAKE_MATCH_1}, the project at ${PROJECT_VERSION}")
endif()
file(STRINGS ${_changelog_in} _trailer REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- .*  " "" _entry_date "${_trailer}")
execute_process(COMMAND date -u -d "${_entry_date}" +%s
  OUTPUT_VARIABLE LUXMON_CHANGELOG_EPOCH RESULT_VARIABLE _rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${_changelog_in}: cannot read the entry's date '${_entry_date}'")
endif()

set(_changelog ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog)
configure_file(${_changelog_in} ${_changelog} @ONLY)

# Debian keeps manual pages and changelogs compressed; -n leaves the name and
# time out, so the packages are reproducible.
function(luxmon_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "gzip -9nc \"$0\" > \"$1\"" ${source} ${output}
    DEPENDS ${source}
    VERBATIM)
endfunction()

# The manual page names the INT line this build reads.
if(LUXMON_INT_SYSFS_GPIO STREQUAL "")
  set(LUXMON_INT_LINE_FILES "header GPIO ${LUXMON_INT_GPIO} in this build; N is the header chip's base + ${LUXMON_INT_GPIO}, found at start, or ${LUXMON_INT_GPIO} where there is no such chip")
else()
  set(LUXMON_INT_LINE_FILES "N is ${LUXMON_INT_SYSFS_GPIO}, fixed when this luxmon was built")
endif()
configure_file(${PROJECT_SOURCE_DIR}/docs/luxmon.1 ${CMAKE_CURRENT_BINARY_DIR}/packaging/luxmon.1 @ONLY)

set(_doc_luxmon ${CMAKE_INSTALL_DATADIR}/doc/luxmon)
luxmon_gzip(${CMAKE_CURRENT_BINARY_DIR}/packaging/luxmon.1 ${CMAKE_CURRENT_BINARY_DIR}/packaging/luxmon.1.gz)
luxmon_gzip(${_changelog} ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
add_custom_target(luxmon_package_files ALL DEPENDS
  ${CMAKE_CURRENT_BINARY_DIR}/packaging/luxmon.1.gz ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)

# What every package's documentation folder holds: its copyright and the changelog.
function(luxmon_package_doc component package copyright)
  install(FILES ${copyright} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
    RENAME copyright COMPONENT ${component})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endfunction()

# luxmon stripped as Debian strips programs, its debug information beside it
# for the dbgsym package. (CPack's own dbgsym support writes its staging
# folder's path into the package's md5sums.)
set(_split ${CMAKE_CURRENT_BINARY_DIR}/packaging/split)
add_custom_command(OUTPUT ${_split}/luxmon
  COMMAND ${CMAKE_COMMAND} -DBINARY=$<TARGET_FILE:luxmon> -DSTRIPPED=${_split}/luxmon
    -DDEBUG_ROOT=${_split}/debug -DOBJCOPY=${CMAKE_OBJCOPY} -DREADELF=${CMAKE_READELF}
    -P ${PROJECT_SOURCE_DIR}/packaging/split-debug.cmake
  DEPENDS luxmon ${PROJECT_SOURCE_DIR}/packaging/split-debug.cmake
  VERBATIM)
add_custom_target(luxmon_split ALL DEPENDS ${_split}/luxmon)
install(PROGRAMS ${_split}/luxmon DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT luxmon)
install(DIRECTORY ${_split}/debug/ DESTINATION lib/debug COMPONENT luxmon-debug)
luxmon_package_doc(luxmon-debug luxmon-dbgsym ${PROJECT_SOURCE_DIR}/packaging/copyright)

# The README links to docs/<page>; installed, the pages sit beside it.
set(LUXMON_README_DOCS raspberry-pi.md solvane.md architecture.md home-assistant.md)
set(_readme ${CMAKE_CURRENT_BINARY_DIR}/packaging/README.md)
add_custom_command(OUTPUT ${_readme}
  COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/README.md -DOUT=${_readme}
    -P ${PROJECT_SOURCE_DIR}/packaging/doc-links.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/doc-links.cmake
  VERBATIM)
add_custom_target(luxmon_readme ALL DEPENDS ${_readme})
list(TRANSFORM LUXMON_README_DOCS PREPEND ${PROJECT_SOURCE_DIR}/docs/ OUTPUT_VARIABLE _docs)
install(FILES ${_readme} ${_docs} DESTINATION ${_doc_luxmon} COMPONENT luxmon)
# The unit goes where systemd looks for packaged units (/usr/lib/systemd/system
# under the package's prefix), never into /etc: enabling it is the admin's step.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/luxmon.service
  DESTINATION lib/systemd/system COMPONENT luxmon)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/luxmon.sysusers
  DESTINATION lib/sysusers.d RENAME luxmon.conf COMPONENT luxmon)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/luxmon.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT luxmon)
luxmon_package_doc(luxmon luxmon ${PROJECT_SOURCE_DIR}/packaging/copyright)

# i2cbackend.o for programs with their own device layer. Debian ships static
# code without its debug information (as dh_strip does with archives).
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(LUXMON_DEV_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(LUXMON_DEV_LIBDIR ${CMAKE_INSTALL_LIBDIR})
endif()
set(_dev_object ${CMAKE_CURRENT_BINARY_DIR}/packaging/i2cbackend.o)
add_custom_command(OUTPUT ${_dev_object}
  COMMAND ${CMAKE_OBJCOPY} --strip-debug ${I2CBACKEND_OBJECT} ${_dev_object}
  DEPENDS ${I2CBACKEND_OBJECT} i2cbackend_object
  VERBATIM)
add_custom_target(i2cbackend_dev_object ALL DEPENDS ${_dev_object})
install(FILES ${_dev_object} DESTINATION ${LUXMON_DEV_LIBDIR} COMPONENT i2cbackend-dev)
install(FILES ${PROJECT_SOURCE_DIR}/linux/dev_hardware_i2c.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/i2cbackend COMPONENT i2cbackend-dev)
# The pkg-config file names the prefix the tree is installed to, which cpack
# and cmake --install --prefix choose only at install time.
install(CODE "
  set(LUXMON_DEV_LIBDIR \"${LUXMON_DEV_LIBDIR}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  set(_pc \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${LUXMON_DEV_LIBDIR}/pkgconfig/i2cbackend.pc\")
  message(STATUS \"Installing: \${_pc}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/i2cbackend.pc.in\" \"\${_pc}\" @ONLY)
  " COMPONENT i2cbackend-dev)
luxmon_package_doc(i2cbackend-dev i2cbackend-dev ${PROJECT_SOURCE_DIR}/packaging/copyright)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME luxmon)
set(CPACK_PACKAGE_VENDOR "luxmon")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${LUXMON_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Install with DESTDIR and the real prefix, so that what names the prefix
# (the pkg-config file) says /usr rather than cpack's staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL luxmon luxmon-debug i2cbackend-dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LUXMON_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SOURCE luxmon)

set(CPACK_DEBIAN_LUXMON_PACKAGE_NAME luxmon)
set(CPACK_DEBIAN_LUXMON_PACKAGE_SECTION electronics)
# postinst makes the unit's groups and tells systemd of the unit; postrm
# tells it the unit is gone.
set(CPACK_DEBIAN_LUXMON_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/maintscripts/postinst ${PROJECT_SOURCE_DIR}/packaging/maintscripts/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
if(LUXMON_INT_SYSFS_GPIO STREQUAL "")
  set(_int_line "header GPIO ${LUXMON_INT_GPIO} (BCM numbering); it finds the line's
sysfs number from the header's GPIO chip, so one package serves
Raspberry Pi kernels before and after 6.6, and the Pi 5.")
else()
  set(_int_line "sysfs GPIO ${LUXMON_INT_SYSFS_GPIO}, as fixed when it
was built.")
endif()
set(CPACK_COMPONENT_LUXMON_DESCRIPTION
"ambient-light monitor for a TSL2591 sensor on I2C
luxmon reads a TSL2591 ambient-light sensor on /dev/i2c-1 about three
times a second and prints the illuminance in lux and the level of the
sensor's INT line. It reads that line through sysfs as
${_int_line}
After every reading it sets the sensor's threshold interrupt to a window
of 50 to 200 lux. It runs until interrupted with Ctrl-C.
A systemd unit, luxmon.service, runs it as a service, sandboxed; it is
installed but not enabled.")

set(CPACK_DEBIAN_LUXMON-DEBUG_PACKAGE_NAME luxmon-dbgsym)
set(CPACK_DEBIAN_LUXMON-DEBUG_PACKAGE_SECTION debug)
set(CPACK_DEBIAN_LUXMON-DEBUG_PACKAGE_DEPENDS "luxmon (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_LUXMON-DEBUG_DESCRIPTION
"debug symbols for luxmon
The debug information of /usr/bin/luxmon, found by gdb through the
program's build ID.")

set(CPACK_DEBIAN_I2CBACKEND-DEV_PACKAGE_NAME i2cbackend-dev)
set(CPACK_DEBIAN_I2CBACKEND-DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_I2CBACKEND-DEV_PACKAGE_DEPENDS "libc6-dev | libc-dev")
set(CPACK_DEBIAN_I2CBACKEND-DEV_PACKAGE_SUGGESTS "pkgconf")
set(CPACK_COMPONENT_I2CBACKEND-DEV_DESCRIPTION
"I2C back-end over the Linux i2c-dev device, as an object file
i2cbackend.o opens an I2C bus device such as /dev/i2c-1, binds a slave
address and does plain register reads and writes, one i2c-dev message
each. It is the back-end luxmon uses, for C and C++ programs that bring
their own device layer, and needs only the C library:
  cc app.c $(pkg-config --cflags --libs i2cbackend)")

# The MQTT bridge, with the unit that runs luxmon under it.
if(TARGET luxmon-mqtt)
  set(_mqtt_files ${CMAKE_CURRENT_BINARY_DIR}/packaging/luxmon-mqtt)
  luxmon_gzip(${PROJECT_SOURCE_DIR}/docs/luxmon-mqtt.1 ${_mqtt_files}/luxmon-mqtt.1.gz)
  add_custom_target(luxmon_mqtt_package_files ALL DEPENDS ${_mqtt_files}/luxmon-mqtt.1.gz)
  install(FILES ${_mqtt_files}/luxmon-mqtt.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT luxmon-mqtt)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/luxmon-mqtt.service
    DESTINATION lib/systemd/system COMPONENT luxmon-mqtt)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/luxmon-mqtt.default
    DESTINATION /etc/default RENAME luxmon-mqtt COMPONENT luxmon-mqtt)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/home-assistant.md
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/luxmon-mqtt COMPONENT luxmon-mqtt)
  luxmon_package_doc(luxmon-mqtt luxmon-mqtt ${PROJECT_SOURCE_DIR}/packaging/copyright)
  # dpkg keeps a changed /etc/default file across upgrades.
  file(WRITE ${_mqtt_files}/conffiles "/etc/default/luxmon-mqtt\n")
  list(APPEND CPACK_COMPONENTS_ALL luxmon-mqtt)
  set(CPACK_DEBIAN_LUXMON-MQTT_PACKAGE_NAME luxmon-mqtt)
  set(CPACK_DEBIAN_LUXMON-MQTT_PACKAGE_SECTION net)
  # postinst makes the empty password file the unit's credential needs and
  # tells systemd of the unit; postrm removes the file on purge.
  set(CPACK_DEBIAN_LUXMON-MQTT_PACKAGE_CONTROL_EXTRA ${_mqtt_files}/conffiles
    ${PROJECT_SOURCE_DIR}/packaging/maintscripts/luxmon-mqtt/postinst
    ${PROJECT_SOURCE_DIR}/packaging/maintscripts/luxmon-mqtt/postrm)
  set(CPACK_DEBIAN_LUXMON-MQTT_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_LUXMON-MQTT_PACKAGE_RECOMMENDS "luxmon (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_LUXMON-MQTT_PACKAGE_SUGGESTS "mosquitto")
  set(CPACK_COMPONENT_LUXMON-MQTT_DESCRIPTION
"publishes TSL2591 light readings on MQTT, with Home Assistant discovery
luxmon-mqtt runs luxmon (or reads Solvane's console on a serial line) and
publishes every reading to an MQTT broker such as Mosquitto: a JSON state
per measurement cycle, availability, and Home Assistant's discovery
documents, so that the illuminance and INT entities appear by themselves.
Readings wait in a bounded queue while the broker is away. The package
ships luxmon-mqtt.service, which runs luxmon under the bridge, with its
settings in /etc/default/luxmon-mqtt.")
  # The binary is installed by its install(TARGETS) rule; cpack strips it.
  set(CPACK_STRIP_FILES ON)
endif()

# The STM32 image: the same files whatever machine flashes it.
if(TARGET solvane_image)
  foreach(_image IN LISTS SOLVANE_PACKAGED_IMAGES)
    string(REGEX MATCH "^([^=]+)=(.*)/Solvane\\.elf$" _ "${_image}")
    foreach(_ext elf bin hex)
      install(FILES ${CMAKE_MATCH_2}/Solvane.${_ext} RENAME ${CMAKE_MATCH_1}.${_ext}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/solvane-firmware COMPONENT firmware)
    endforeach()
  endforeach()
  luxmon_package_doc(firmware solvane-firmware ${PROJECT_SOURCE_DIR}/packaging/solvane-firmware.copyright)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/solvane-firmware.lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME solvane-firmware
    COMPONENT firmware)
  list(APPEND CPACK_COMPONENTS_ALL firmware)
  set(CPACK_DEBIAN_FIRMWARE_PACKAGE_NAME solvane-firmware)
  set(CPACK_DEBIAN_FIRMWARE_PACKAGE_ARCHITECTURE all)
  set(CPACK_DEBIAN_FIRMWARE_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_FIRMWARE_PACKAGE_SUGGESTS "stlink-tools | openocd, picocom")
  # The image holds code of picolibc and libgcc, which its copyright names;
  # CPack has no Built-Using field to name their source packages.
  set(CPACK_COMPONENT_FIRMWARE_DESCRIPTION
"Solvane firmware image for an STM32F103RB board
Solvane reads a TSL2591 ambient-light sensor on I2C1 (PB8 SCL, PB9 SDA,
INT on PA9) and prints the illuminance in lux on USART2 at 115200 baud,
8N1. The package holds two images, each as ELF, raw binary (for address
0x08000000) and Intel HEX, in /usr/share/solvane-firmware, to be flashed
with st-flash or openocd: Solvane-stlink-clock for a stock Nucleo-F103RB,
whose 8 MHz clock comes from its ST-LINK, and Solvane-crystal for a board
with an 8 MHz crystal fitted on X3.")
endif()

if(DEFINED LUXMON_DEB_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${LUXMON_DEB_ARCH})
endif()

# Read back by cmake/DebianDepends.cmake inside cpack.
set(CPACK_LUXMON_READELF ${CMAKE_READELF})
# A multi-config generator has a luxmon per configuration: a file for each,
# and cpack -C <config> reads its own.
set(_cpack_project_config ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
get_property(_multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
if(_multi_config)
  set(_cpack_project_config ${CMAKE_BINARY_DIR}/CPackProjectConfig-$<CONFIG>.cmake)
  file(WRITE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake
    "include(\"${CMAKE_BINARY_DIR}/CPackProjectConfig-\${CPACK_BUILD_CONFIG}.cmake\")\n")
endif()
set(_mqtt_binary "")
if(TARGET luxmon-mqtt)
  set(_mqtt_binary "$<TARGET_FILE:luxmon-mqtt>")
endif()
set(CPACK_LUXMON_MULTIARCH "${CMAKE_LIBRARY_ARCHITECTURE}")
file(GENERATE OUTPUT ${_cpack_project_config} CONTENT
"set(CPACK_LUXMON_BINARY \"$<TARGET_FILE:luxmon>\")
set(CPACK_LUXMON_MQTT_BINARY \"${_mqtt_binary}\")
set(CPACK_LUXMON_CHANGELOG_EPOCH \"${LUXMON_CHANGELOG_EPOCH}\")
include(\"${CMAKE_CURRENT_LIST_DIR}/DebianDepends.cmake\")
")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)

include(CPack)
