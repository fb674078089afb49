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
# the cross-built tests too; -L points the emulated dynamic loader at the
# cross libc.
find_program(LUXMON_QEMU ${LUXMON_QEMU_NAME} NO_CMAKE_FIND_ROOT_PATH)
if(LUXMON_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LUXMON_QEMU} -L ${LUXMON_CROSS_SYSROOT})
endif()
