# Builds whose output does not depend on where the source tree and the build
# folder lie: compiled-in paths (__FILE__, debug information) are recorded
# relative to them. The build folder's map comes last so that it wins for a
# build folder inside the source tree: GCC applies the last matching map.
# Package timestamps come from SOURCE_DATE_EPOCH (cmake/Packaging.cmake).
add_compile_options(
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
  -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
