# Raspberry Pi OS 32-bit (armhf), built with Debian's armhf cross compiler
# against its cross libc in /usr/arm-linux-gnueabihf.
#
# Debian's armhf baseline is ARMv7-A with VFPv3-D16 and Thumb-2, and the
# cross libc and start-up objects are built for it. That runs on every Pi
# from the Pi 2 on (and the Zero 2 W, and the 64-bit boards with a 32-bit
# OS), but not on the ARMv6 Pi 1 and Pi Zero / Zero W, where Raspberry Pi
# OS's own armhf is ARMv6 + VFPv2: there these binaries die with SIGILL.
# For those boards build on the Pi itself (docs/raspberry-pi.md).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)

set(LUXMON_CROSS_TRIPLE arm-linux-gnueabihf)
set(LUXMON_DEB_ARCH armhf)
set(CMAKE_C_COMPILER ${LUXMON_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${LUXMON_CROSS_TRIPLE}-g++)

set(LUXMON_CROSS_SYSROOT /usr/${LUXMON_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${LUXMON_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(LUXMON_QEMU qemu-arm NO_CMAKE_FIND_ROOT_PATH)
if(LUXMON_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LUXMON_QEMU} -L ${LUXMON_CROSS_SYSROOT})
endif()
