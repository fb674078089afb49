# Builds whose output does not depend on where the source tree and the build
# folder lie: compiled-in paths (__FILE__, debug information) are recorded
# relative to them. The build folder's map comes last so that it wins for a
# build folder inside the source tree: GCC applies the last matching map.
# GCC's link gets the maps too: link-time optimisation compiles there, in
# the build folder. Package timestamps come from SOURCE_DATE_EPOCH
# (cmake/Packaging.cmake).
#
# A build for the debugger (the firmware-debug preset) turns this off: its
# debug information then names every source by its absolute path, so gdb
# finds the sources whatever folder it was started in.
option(LUXMON_RELATIVE_PATHS "Record source and build paths relative to the trees (reproducible builds)" ON)
if(NOT LUXMON_RELATIVE_PATHS)
  return()
endif()
set(_luxmon_prefix_maps
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
  -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
add_compile_options(${_luxmon_prefix_maps})
if(CMAKE_C_COMPILER_ID STREQUAL "GNU")
  add_link_options(${_luxmon_prefix_maps})
endif()
