# How the tests are built and registered. Test code is most of what a build
# compiles, and most of its time goes into GoogleTest's headers and into
# optimising code that runs for milliseconds; the shipped programs and the
# benches keep the build type's flags.
#
#   LUXMON_FUZZ       build the fuzz targets and run the fuzzing tests here
#   LUXMON_ANALYSERS  run clang-tidy and cppcheck as tests here
#       Both are on by default; the presets turn them on in the default
#       preset only. What they look at is the same in every build of the
#       tree: the fuzz target is built by clang with its own flags whatever
#       the preset, and the analysers read the program sources, and the
#       firmware's sub-build is the same in every host build.
#
#   luxmon_unit_tests(target [gtest_discover_tests options...])
#       registers a GoogleTest binary of pure unit tests: one ctest test per
#       case on the host; one test for the whole binary in a cross build,
#       where every extra process is another emulator start-up and a case of
#       its own adds nothing (the binary reports each failing case by name).
#   luxmon_gtest_cases(target [gtest_discover_tests options...])
#       registers a GoogleTest binary with one ctest test per case in every
#       build, a cross build's too (there each case starts the emulator):
#       for cases that wait in real time, which ctest then runs side by side.
#   luxmon_test_build_settings()
#       called once, after every part is added: gives every target under
#       tests/ that links GoogleTest the cheaper optimisation level and, with
#       GCC, the one precompiled GoogleTest header.
#
# GoogleTest is found here alone, not in each part, so that its targets are
# seen by luxmon_test_build_settings at the top of the tree as well.
include(GoogleTest)
option(LUXMON_FUZZ "Build the fuzz targets and run the fuzzing tests" ON)
option(LUXMON_ANALYSERS "Run clang-tidy and cppcheck as tests" ON)
if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest REQUIRED)
else()
  # Debian ships GoogleTest built for the build machine only, plus its
  # sources (package googletest): build those for the target.
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
      message(FATAL_ERROR "No GoogleTest for the target, and no /usr/src/googletest to build one from (package googletest)")
    endif()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  endif()
endif()

function(luxmon_unit_tests target)
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES TIMEOUT 600)
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 30 ${ARGN})
  endif()
endfunction()

function(luxmon_gtest_cases target)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 30 ${ARGN})
endfunction()

# Optimised builds compile test code at -Og: their tests take the same time;
# the compiler took about half as long at -O1 as at the build type's level,
# and a sixth less again at -Og, which still runs the flow analysis the
# optimiser's warnings need (maybe-uninitialized and the like). Debug builds
# stay at -O0.
# Where the build type has debug information, test code keeps its line
# tables alone (-g1): backtraces of a failing or sanitized test still name
# function, file and line, and most of the compiler's time in test code went
# into describing types and variables nobody inspects in a test.
set(LUXMON_TEST_OPTIMISATION $<$<CONFIG:Release,RelWithDebInfo>:-Og>
    $<$<CONFIG:Debug,RelWithDebInfo>:-g1>)

function(_luxmon_targets_below dir out)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_sub IN LISTS _subdirs)
    _luxmon_targets_below(${_sub} _more)
    list(APPEND _targets ${_more})
  endforeach()
  set(${out} ${_targets} PARENT_SCOPE)
endfunction()

function(luxmon_test_build_settings)
  # GCC only uses a precompiled header built with the same options (the -O
  # level among them, through __OPTIMIZE__) and otherwise parses the header
  # again; CMake adds -Winvalid-pch, so where warnings are errors a mismatch
  # fails the build instead of quietly costing the time again. clang refuses a mismatch
  # outright for every differing -D, which test targets have, so it goes
  # without.
  set(_pch FALSE)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND TARGET GTest::gtest)
    set(_pch TRUE)
    set(_pch_source ${CMAKE_BINARY_DIR}/luxmon_gtest_pch.cpp)
    file(CONFIGURE OUTPUT ${_pch_source} CONTENT "// GoogleTest, precompiled once for every test target\n")
    add_library(luxmon_gtest_pch OBJECT ${_pch_source})
    target_link_libraries(luxmon_gtest_pch PRIVATE GTest::gtest)
    target_precompile_headers(luxmon_gtest_pch PRIVATE <gtest/gtest.h>)
    target_compile_options(luxmon_gtest_pch PRIVATE ${LUXMON_TEST_OPTIMISATION})
    luxmon_warnings(luxmon_gtest_pch)
  endif()
  # GoogleTest itself where a cross build compiles it from its sources: test
  # code like the rest.
  foreach(_gtest gtest gtest_main)
    if(TARGET ${_gtest})
      get_target_property(_imported ${_gtest} IMPORTED)
      if(NOT _imported)
        target_compile_options(${_gtest} PRIVATE ${LUXMON_TEST_OPTIMISATION})
      endif()
    endif()
  endforeach()
  _luxmon_targets_below(${PROJECT_SOURCE_DIR} _targets)
  # Compared as paths, not as a pattern: a checkout's folder may be named
  # with characters a regular expression reads as operators ("c++", "a+b").
  set(_tests_dir ${PROJECT_SOURCE_DIR}/tests)
  foreach(_t IN LISTS _targets)
    get_target_property(_dir ${_t} SOURCE_DIR)
    get_target_property(_type ${_t} TYPE)
    cmake_path(IS_PREFIX _tests_dir "${_dir}" _below_tests)
    if(NOT _below_tests OR _type STREQUAL "INTERFACE_LIBRARY" OR _type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(_libs ${_t} LINK_LIBRARIES)
    if(NOT _libs MATCHES "GTest::")
      continue()
    endif()
    target_compile_options(${_t} PRIVATE ${LUXMON_TEST_OPTIMISATION})
    if(_pch)
      get_target_property(_sources ${_t} SOURCES)
      if(_sources MATCHES "\\.(cpp|cc)(;|$)")
        # The header is C++; a C source beside it goes without.
        foreach(_s IN LISTS _sources)
          if(_s MATCHES "\\.c$")
            get_filename_component(_s ${_s} ABSOLUTE BASE_DIR ${_dir})
            set_source_files_properties(${_s} TARGET_DIRECTORY ${_t}
              PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
          endif()
        endforeach()
        target_precompile_headers(${_t} REUSE_FROM luxmon_gtest_pch)
      endif()
    endif()
  endforeach()
endfunction()
