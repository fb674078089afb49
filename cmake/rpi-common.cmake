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

# Binaries built here run on the build machine under qemu-user, so CTest runs
# the cross-built tests too; -L points the emulated dynamic loader at the
# cross libc. The loader still reads the build machine's /etc/ld.so.cache
# (the sysroot has none), and once Debian's own libraries for the target are
# installed beside the host's (multiarch, for libmosquitto), that cache names
# the target's libc in /lib/<triple>: the cross loader with another build's
# libc hangs the first fork. LD_LIBRARY_PATH comes before the cache, so the
# libc stays the cross one, and what only the multiarch folders have is
# still found through the cache.
find_program(LUXMON_QEMU ${LUXMON_QEMU_NAME} NO_CMAKE_FIND_ROOT_PATH)
if(LUXMON_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LUXMON_QEMU} -L ${LUXMON_CROSS_SYSROOT}
      -E LD_LIBRARY_PATH=${LUXMON_CROSS_SYSROOT}/lib)
endif()
