# What both Raspberry Pi toolchain files share. They set
# CMAKE_SYSTEM_PROCESSOR, LUXMON_CROSS_TRIPLE, LUXMON_DEB_ARCH and
# LUXMON_QEMU_NAME, then include this.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${LUXMON_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${LUXMON_CROSS_TRIPLE}-g++)

set(LUXMON_CROSS_SYSROOT /usr/${LUXMON_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${LUXMON_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Libraries beyond the C library (libmosquitto for luxmon-mqtt) come from
# Debian's own packages for the target, installed beside the host's through
# multiarch (scripts/setup.sh): their .pc files sit in the multiarch folder,
# where the host's pkg-config must look instead of its own. The cross
# compiler already searches /usr/lib/<triple> and /usr/include.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${LUXMON_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})

# Binaries built here run on the build machine under qemu-user, so CTest runs
# the cross-built tests too. -L names the root the emulated dynamic loader
# and its libraries come from. With the target's own Debian libraries
# installed (multiarch, as scripts/setup.sh does) that is /, as on the Pi:
# the cross libc's loader would otherwise find the multiarch libc.so.6, a
# different build of glibc from its own, in /lib/<triple>, and the pair
# hangs or crashes at the first thread. Without them, the cross libc.
find_program(LUXMON_QEMU ${LUXMON_QEMU_NAME} NO_CMAKE_FIND_ROOT_PATH)
if(LUXMON_QEMU)
  if(EXISTS /lib/${LUXMON_CROSS_TRIPLE}/libc.so.6)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${LUXMON_QEMU} -L /)
  else()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${LUXMON_QEMU} -L ${LUXMON_CROSS_SYSROOT})
  endif()
endif()
