# Cross-builds the Solvane image inside the host build tree, so one host
# build gives both luxmon and the firmware the board benches run.
#
#   SOLVANE_ELF    full path of the image (Solvane.elf; .bin, .hex and .map
#                  lie beside it)
#   solvane_image  the target that builds it; tests that run the image
#                  depend on it
#   SOLVANE_HSE_BYPASS_ELF, solvane_image_hse_bypass
#                  the same image built for an 8 MHz clock on OSC_IN
#                  (SOLVANE_HSE_BYPASS), in a sub-build of its own
#   SOLVANE_AUTO_GAIN_ELF, solvane_image_auto_gain
#                  the same image with the automatic gain (SOLVANE_GAIN=auto),
#                  in build/<preset>/solvane-auto-gain/firmware/Solvane.elf
#   SOLVANE_PACKAGED_IMAGES
#                  the images the firmware package ships, NAME=ELF; also
#                  in solvane-packaged-images.cmake at the build's top
#   SOLVANE_DEBUG_BINARY_DIR, SOLVANE_DEBUG_ELF, solvane_image_debug
#                  the image as the firmware-debug preset builds it (Debug,
#                  absolute source paths), for the debugger's tests; only
#                  in a host build with tests
option(LUXMON_BUILD_FIRMWARE "Cross-build the Solvane firmware image in the host build" ON)
if(NOT LUXMON_BUILD_FIRMWARE)
  return()
endif()

find_program(LUXMON_ARM_NONE_EABI_GCC arm-none-eabi-gcc)
if(NOT LUXMON_ARM_NONE_EABI_GCC)
  message(FATAL_ERROR "arm-none-eabi-gcc not found: run scripts/setup.sh "
                      "(or configure with -DLUXMON_BUILD_FIRMWARE=OFF)")
endif()

include(ExternalProject)

# One cross sub-build: target name, folder under the build tree, build
# type, and its extra settings. It gets only these: nothing of the host's
# flags (such as the sanitizers) reaches the cross compiler.
function(solvane_sub_build target folder build_type)
  ExternalProject_Add(${target}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/${folder}
    CMAKE_GENERATOR ${LUXMON_NESTED_GENERATOR}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/arm-none-eabi.cmake
      -DCMAKE_BUILD_TYPE=${build_type}
      -DLUXMON_WERROR=${LUXMON_WERROR}
      ${ARGN}
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${CMAKE_BINARY_DIR}/${folder}/firmware/Solvane.elf
    INSTALL_COMMAND "")
endfunction()

set(SOLVANE_BINARY_DIR ${CMAKE_BINARY_DIR}/solvane)
set(SOLVANE_ELF ${SOLVANE_BINARY_DIR}/firmware/Solvane.elf)
solvane_sub_build(solvane_image solvane MinSizeRel)

set(SOLVANE_HSE_BYPASS_ELF ${CMAKE_BINARY_DIR}/solvane-hse-bypass/firmware/Solvane.elf)
solvane_sub_build(solvane_image_hse_bypass solvane-hse-bypass MinSizeRel -DSOLVANE_HSE_BYPASS=ON)

set(SOLVANE_AUTO_GAIN_ELF ${CMAKE_BINARY_DIR}/solvane-auto-gain/firmware/Solvane.elf)
solvane_sub_build(solvane_image_auto_gain solvane-auto-gain MinSizeRel -DSOLVANE_GAIN=auto)

# What the solvane-firmware package ships, each image under the name that
# says which board it is for, as NAME=ELF (the .bin and .hex lie beside the
# ELF): the default image starts a crystal on X3, the bypass image takes the
# ST-LINK's 8 MHz clock, as on a stock Nucleo-F103RB.
set(SOLVANE_PACKAGED_IMAGES
  Solvane-crystal=${SOLVANE_ELF}
  Solvane-stlink-clock=${SOLVANE_HSE_BYPASS_ELF})
# The same list for the package checks, which read the build tree.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/solvane-packaged-images.cmake
  CONTENT "set(SOLVANE_PACKAGED_IMAGES \"@SOLVANE_PACKAGED_IMAGES@\")\n" @ONLY)

# Only the debugger's tests need this one. Its settings are the
# firmware-debug preset's (CMakePresets.json).
if(LUXMON_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
  set(SOLVANE_DEBUG_BINARY_DIR ${CMAKE_BINARY_DIR}/solvane-debug)
  set(SOLVANE_DEBUG_ELF ${SOLVANE_DEBUG_BINARY_DIR}/firmware/Solvane.elf)
  solvane_sub_build(solvane_image_debug solvane-debug Debug -DLUXMON_RELATIVE_PATHS=OFF)
endif()
