# Raspberry Pi OS 64-bit (arm64): Pi 3, 4, 5, Zero 2 W, built with Debian's
# cross compiler against its arm64 cross libc in /usr/aarch64-linux-gnu.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(LUXMON_CROSS_TRIPLE aarch64-linux-gnu)
set(LUXMON_DEB_ARCH arm64)
set(LUXMON_QEMU_NAME qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/rpi-common.cmake)
