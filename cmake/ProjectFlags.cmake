# Flags for the project's own code. Programs, benches and tests get the
# warnings; the shipped programs also go without exceptions and RTTI.
#
# Warnings stop the build only where LUXMON_WERROR is on (the presets and CI):
# a user's compiler may know warnings ours does not, and must still build.
option(LUXMON_WERROR "Treat compiler warnings as errors" OFF)
set(LUXMON_WARNING_FLAGS -Wall -Wextra)
set(LUXMON_WERROR_FLAG "")
if(LUXMON_WERROR)
  set(LUXMON_WERROR_FLAG -Werror)
  list(APPEND LUXMON_WARNING_FLAGS ${LUXMON_WERROR_FLAG})
endif()

# GCC 12 with -O3 (Release) reports -Wrestrict inside libstdc++'s own
# std::string code wherever a literal is put in front of a temporary string
# ("W " + hex2(b)): the inlined insert path is given a size no string can
# have. A false positive of that compiler alone, in bench and test code; the
# shipped programs use no std::string, so they keep the warning.
set(_luxmon_bench_flags "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  set(_luxmon_bench_flags $<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
endif()

function(luxmon_warnings target)
  target_compile_options(${target} PRIVATE ${LUXMON_WARNING_FLAGS} ${_luxmon_bench_flags})
endfunction()

function(luxmon_program_flags target)
  target_compile_options(${target} PRIVATE ${LUXMON_WARNING_FLAGS}
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>)
endfunction()

# Debian 12's valgrind (3.19) cannot read the DWARF 5 that clang 14 writes by
# default and gives up on the program, so the memcheck run of luxmon fails;
# DWARF 4 it reads. This sets the version only: whether there is debug
# information at all stays with the build type.
add_compile_options(
  $<$<OR:$<COMPILE_LANG_AND_ID:C,Clang>,$<COMPILE_LANG_AND_ID:CXX,Clang>>:-fdebug-default-version=4>)

# The generator of the builds nested in this one (the firmware image, the
# INT-line check): this build's own, or under Ninja Multi-Config its
# single-config form, so that what they make lies at one known path.
set(LUXMON_NESTED_GENERATOR ${CMAKE_GENERATOR})
if(CMAKE_GENERATOR STREQUAL "Ninja Multi-Config")
  set(LUXMON_NESTED_GENERATOR Ninja)
endif()

# Adds every folder beside the calling CMakeLists.txt that has a
# CMakeLists.txt of its own, so a new part needs no line elsewhere.
function(luxmon_add_parts)
  file(GLOB _parts LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(_part IN LISTS _parts)
    if(IS_DIRECTORY ${_part} AND EXISTS ${_part}/CMakeLists.txt)
      add_subdirectory(${_part})
    endif()
  endforeach()
endfunction()

# Cross builds: gives `target` the emulator's command line as the string
# macro `name`, its words joined at '|', for code that starts a target
# program under it.
function(luxmon_emulator_definition target name)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    string(JOIN "|" _line ${CMAKE_CROSSCOMPILING_EMULATOR})
    target_compile_definitions(${target} PRIVATE ${name}="${_line}")
  endif()
endfunction()
