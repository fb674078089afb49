# Installation layout and the Debian packages (cpack -G DEB).
#
#   luxmon (the target's architecture):
#     bin/luxmon
#     share/doc/luxmon/README.md, raspberry-pi.md
#     share/man/man1/luxmon.1.gz
#   solvane-firmware (architecture all), when the build makes the image:
#     share/solvane-firmware/Solvane.elf, Solvane.bin, Solvane.hex
#
# The package's Depends is worked out at cpack time from the glibc symbol
# versions the built binary actually needs (cmake/DebianDepends.cmake):
# dpkg-shlibdeps would only find the cross libc's shlibs file, which asks for
# the exact glibc of the build machine instead of the oldest one that works.
include(GNUInstallDirs)

set(LUXMON_DEB_MAINTAINER "luxmon developers <luxmon@localhost>"
  CACHE STRING "Maintainer field of the Debian packages")

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/raspberry-pi.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT luxmon)

# Debian keeps manual pages compressed; -n leaves the name and time out so
# the package is reproducible.
set(_luxmon_man ${CMAKE_CURRENT_BINARY_DIR}/luxmon.1.gz)
add_custom_command(OUTPUT ${_luxmon_man}
  COMMAND sh -c "gzip -9nc \"$0\" > \"$1\"" ${PROJECT_SOURCE_DIR}/docs/luxmon.1 ${_luxmon_man}
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/luxmon.1
  VERBATIM)
add_custom_target(luxmon_manpage ALL DEPENDS ${_luxmon_man})
install(FILES ${_luxmon_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT luxmon)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME luxmon)
set(CPACK_PACKAGE_VENDOR "luxmon")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${LUXMON_DEB_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL luxmon)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${LUXMON_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_LUXMON_PACKAGE_NAME luxmon)
set(CPACK_DEBIAN_LUXMON_PACKAGE_SECTION electronics)
set(CPACK_COMPONENT_LUXMON_DESCRIPTION
"ambient-light monitor for a TSL2591 sensor on I2C
luxmon reads a TSL2591 ambient-light sensor on /dev/i2c-1 about three
times a second and prints the illuminance in lux and the level of the
sensor's INT line, which this build reads as sysfs GPIO ${LUXMON_INT_GPIO}.
After every reading it sets the sensor's threshold interrupt to a window
of 50 to 200 lux. It runs until interrupted with Ctrl-C.")
# The STM32 image: the same files whatever machine flashes it.
if(TARGET solvane_image)
  get_filename_component(_solvane_dir ${SOLVANE_ELF} DIRECTORY)
  install(FILES ${SOLVANE_ELF} ${_solvane_dir}/Solvane.bin ${_solvane_dir}/Solvane.hex
    DESTINATION ${CMAKE_INSTALL_DATADIR}/solvane-firmware COMPONENT firmware)
  list(APPEND CPACK_COMPONENTS_ALL firmware)
  set(CPACK_DEBIAN_FIRMWARE_PACKAGE_NAME solvane-firmware)
  set(CPACK_DEBIAN_FIRMWARE_PACKAGE_ARCHITECTURE all)
  set(CPACK_DEBIAN_FIRMWARE_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_FIRMWARE_PACKAGE_SUGGESTS "stlink-tools | openocd, picocom")
  set(CPACK_COMPONENT_FIRMWARE_DESCRIPTION
"Solvane firmware image for an STM32F103RB board
Solvane reads a TSL2591 ambient-light sensor on I2C1 (PB8 SCL, PB9 SDA,
INT on PA9) and prints the illuminance in lux on USART2 at 115200 baud,
8N1. The package holds the image as ELF, raw binary (for address
0x08000000) and Intel HEX, in /usr/share/solvane-firmware, to be flashed
with st-flash or openocd.")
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
file(GENERATE OUTPUT ${_cpack_project_config} CONTENT
"set(CPACK_LUXMON_BINARY \"$<TARGET_FILE:luxmon>\")
include(\"${CMAKE_CURRENT_LIST_DIR}/DebianDepends.cmake\")
")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)

include(CPack)
