# ccache, when it is installed and no launcher was chosen: a build folder
# made again from scratch (every CI run, every `--fresh`) then compiles only
# what changed since any earlier build on the machine. LUXMON_CCACHE=OFF
# goes without. The output is the same object either way, so the
# reproducibility checks hold.
option(LUXMON_CCACHE "Compile through ccache when it is installed" ON)
if(LUXMON_CCACHE AND NOT CMAKE_C_COMPILER_LAUNCHER AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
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
