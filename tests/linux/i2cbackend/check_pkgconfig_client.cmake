# What a C programmer on the Pi does with the i2cbackend-dev package: the
# component installed into a staging tree (DESTDIR), the client compiled
# with nothing but what pkg-config says, and run on the Linux bench.
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DCC=... -DCLIENT=client.c
#         -DMULTIARCH_LIBDIR=lib/x86_64-linux-gnu -DLUXBENCH=... -P check_pkgconfig_client.cmake
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/RunChecked.cmake)

set(root ${WORK_DIR}/root)
file(REMOVE_RECURSE ${WORK_DIR})
set(ENV{DESTDIR} ${root})
run_checked(_ ${CMAKE_COMMAND} --install ${BUILD_DIR} --component i2cbackend-dev --prefix /usr)
unset(ENV{DESTDIR})

# pkg-config reads the staged .pc and puts the staging tree before its paths.
set(ENV{PKG_CONFIG_LIBDIR} ${root}/usr/${MULTIARCH_LIBDIR}/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${root})
set(build_command "${CC} ${CLIENT} $(pkg-config --cflags --libs i2cbackend) -o ${WORK_DIR}/client")
run_checked(_ sh -c "${build_command}")
message(STATUS "built with: PKG_CONFIG_LIBDIR=$ENV{PKG_CONFIG_LIBDIR} PKG_CONFIG_SYSROOT_DIR=${root} ${build_command}")

run_checked(out ${LUXBENCH} --trace ${WORK_DIR}/trace.txt -- ${WORK_DIR}/client)
if(NOT out STREQUAL "ID 0x50\n")
  message(FATAL_ERROR "the client printed '${out}', not the sensor's ID 0x50")
endif()
file(STRINGS ${WORK_DIR}/trace.txt trace)
list(TRANSFORM trace REPLACE "^\\[[ 0-9.]+\\] " "")
if(NOT trace STREQUAL "O /dev/i2c-1 d1;S d1 29;W B2;R B2 1 -> 50;W A4 34;C d1;EXIT open none")
  message(FATAL_ERROR "bus trace of the client: ${trace}")
endif()
