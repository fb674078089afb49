# Raspberry Pi OS 32-bit (armhf), built with Debian's armhf cross compiler
# against its cross libc in /usr/arm-linux-gnueabihf.
#
# Debian's armhf baseline is ARMv7-A with VFPv3-D16 and Thumb-2, and the
# cross libc and start-up objects are built for it. That runs on every Pi
# from the Pi 2 on (and the Zero 2 W, and the 64-bit boards with a 32-bit
# OS), but not on the ARMv6 Pi 1 and Pi Zero / Zero W, where Raspberry Pi
# OS's own armhf is ARMv6 + VFPv2: there these binaries die with SIGILL.
# For those boards build on the Pi itself (docs/raspberry-pi.md).
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(LUXMON_CROSS_TRIPLE arm-linux-gnueabihf)
set(LUXMON_DEB_ARCH armhf)
set(LUXMON_QEMU_NAME qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/rpi-common.cmake)
