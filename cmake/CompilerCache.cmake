# ccache, when it is installed and no launcher was chosen: a build folder
# made again from scratch (every CI run, every `--fresh`) then compiles only
# what changed since any earlier build on the machine. LUXMON_CCACHE=OFF
# goes without.
#
# Not for the firmware: its objects are link-time-optimisation bytecode, and
# one that ccache compiled in another build folder keeps that folder in the
# image's line table (the reproducibility check of the packages caught an
# image built in a second folder naming the first). The firmware is a few
# files; it compiles without.
option(LUXMON_CCACHE "Compile through ccache when it is installed" ON)
if(LUXMON_CCACHE AND NOT CMAKE_SYSTEM_NAME STREQUAL "Generic" AND NOT CMAKE_C_COMPILER_LAUNCHER AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(LUXMON_CCACHE_PROGRAM ccache)
  if(LUXMON_CCACHE_PROGRAM)
    # pch_defines and time_macros let ccache cache the compiles that use the
    # precompiled GoogleTest header (cmake/TestBuild.cmake); without them it
    # passes those through uncached. Debian 12's ccache takes settings from
    # the environment only.
    set(_launcher ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros
        ${LUXMON_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
  endif()
endif()
