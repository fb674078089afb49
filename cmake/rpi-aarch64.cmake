# Raspberry Pi OS 64-bit (arm64): Pi 3, 4, 5, Zero 2 W, built with Debian's
# cross compiler against its arm64 cross libc in /usr/aarch64-linux-gnu.
# Binaries built here run on the build machine under qemu-aarch64, so CTest
# runs the cross-built tests too.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(LUXMON_CROSS_TRIPLE aarch64-linux-gnu)
set(LUXMON_DEB_ARCH arm64)
set(CMAKE_C_COMPILER ${LUXMON_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${LUXMON_CROSS_TRIPLE}-g++)

set(LUXMON_CROSS_SYSROOT /usr/${LUXMON_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${LUXMON_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L points the emulated dynamic loader at the cross libc.
find_program(LUXMON_QEMU qemu-aarch64 NO_CMAKE_FIND_ROOT_PATH)
if(LUXMON_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LUXMON_QEMU} -L ${LUXMON_CROSS_SYSROOT})
endif()
