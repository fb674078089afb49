# Builds whose output does not depend on where the source tree and the build
# folder lie: compiled-in paths (__FILE__, debug information) are recorded
# relative to them. The build folder's map comes last so that it wins for a
# build folder inside the source tree: GCC applies the last matching map.
# GCC's link gets the maps too: link-time optimisation compiles there, in
# the build folder. Package timestamps come from SOURCE_DATE_EPOCH
# (cmake/Packaging.cmake).
set(_luxmon_prefix_maps
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
  -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
add_compile_options(${_luxmon_prefix_maps})
if(CMAKE_C_COMPILER_ID STREQUAL "GNU")
  add_link_options(${_luxmon_prefix_maps})
endif()
