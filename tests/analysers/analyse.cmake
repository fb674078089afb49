# Runs clang-tidy or cppcheck over one part of the program code, as a CTest
# test (cmake -P). The compile database of the build is cut down to the
# entries of the shipped program targets, one per source file, so each file
# is analysed with the very flags it is built with, and only once.
#
#   TOOL        clang-tidy | cppcheck
#   EXECUTABLE  the tool; empty or missing: the test is skipped (its message
#               matches the test's SKIP_REGULAR_EXPRESSION)
#   DB          compile_commands.json of the build that compiles the part
#   SOURCE_DIR  the project's source tree
#   PARTS       directories below SOURCE_DIR whose sources are analysed
#   OBJECT_DIRS object directories (relative to the build's top) of the program
#               targets: entries elsewhere (test builds of the same source)
#               are left out
#   WORK_DIR    scratch directory for the cut-down database
#   CROSS       ON: the database is the firmware's cross build; clang gets
#               the ARM target and the cross compiler's own header paths in
#               place of the GCC-only specs option
#   PLATFORM    cppcheck --platform value
#   LIBRARIES   cppcheck --library values
#   SUPPRESSIONS cppcheck suppressions file
cmake_minimum_required(VERSION 3.25)

foreach(v TOOL DB SOURCE_DIR PARTS OBJECT_DIRS WORK_DIR)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "analyse.cmake: ${v} not set")
  endif()
endforeach()

if(NOT EXECUTABLE OR NOT EXISTS "${EXECUTABLE}")
  message("SKIP: ${TOOL} is not installed (scripts/setup.sh installs it)")
  return()
endif()
if(NOT EXISTS "${DB}")
  message(FATAL_ERROR "no compile database at ${DB}: build first")
endif()

string(REPLACE "," ";" PARTS "${PARTS}")
string(REPLACE "," ";" OBJECT_DIRS "${OBJECT_DIRS}")
string(REPLACE "," ";" LIBRARIES "${LIBRARIES}")

# ---------------------------------------------------------------- cross flags

set(cross_extra "")
if(CROSS)
  # The cross compiler's command line, as the database holds it: its first
  # word is the compiler. Its header search list minus GCC's own
  # directories, whose place clang's resource directory takes.
  file(READ "${DB}" json)
  string(JSON first GET "${json}" 0 command)
  separate_arguments(first_args UNIX_COMMAND "${first}")
  list(GET first_args 0 cross_cxx)
  execute_process(
    COMMAND ${cross_cxx} -mcpu=cortex-m3 -mthumb --specs=picolibc.specs -E -Wp,-v -x c++ -
    INPUT_FILE /dev/null OUTPUT_QUIET ERROR_VARIABLE search RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot ask ${cross_cxx} for its header paths")
  endif()
  string(REPLACE "\n" ";" search "${search}")
  foreach(line IN LISTS search)
    if(line MATCHES "^ (/.*)$")
      set(dir "${CMAKE_MATCH_1}")
      file(REAL_PATH "${dir}" dir)
      if(NOT dir MATCHES "/lib/gcc/[^/]+/[^/]+/include(-fixed)?$")
        list(APPEND cross_extra "-isystem" "${dir}")
      endif()
    endif()
  endforeach()
endif()

# ---------------------------------------------------------------- database

file(READ "${DB}" json)
cmake_path(GET DB PARENT_PATH build_dir)
string(JSON count LENGTH "${json}")
math(EXPR last "${count} - 1")
set(out "[")
set(files "")
set(sep "")
foreach(i RANGE ${last})
  string(JSON file GET "${json}" ${i} file)
  string(JSON dir GET "${json}" ${i} directory)
  string(JSON command GET "${json}" ${i} command)
  if(file IN_LIST files)
    continue()
  endif()
  set(in_part FALSE)
  foreach(part IN LISTS PARTS)
    string(FIND "${file}" "${SOURCE_DIR}/${part}/" at)
    if(at EQUAL 0)
      set(in_part TRUE)
    endif()
  endforeach()
  # The object file as a path from the top of the build: Ninja writes it so,
  # Makefiles relative to the entry's directory (the target's folder).
  set(object "")
  if(command MATCHES " -o ([^ ]+)")
    cmake_path(ABSOLUTE_PATH CMAKE_MATCH_1 BASE_DIRECTORY "${dir}" OUTPUT_VARIABLE object)
    cmake_path(RELATIVE_PATH object BASE_DIRECTORY "${build_dir}")
  endif()
  set(in_program FALSE)
  foreach(obj IN LISTS OBJECT_DIRS)
    string(FIND "${object}" "${obj}/" at)
    if(at EQUAL 0)
      set(in_program TRUE)
    endif()
  endforeach()
  if(NOT in_part OR NOT in_program)
    continue()
  endif()
  if(CROSS)
    separate_arguments(args UNIX_COMMAND "${command}")
    # What only GCC knows: picolibc's specs, the firmware's inlining setting.
    list(FILTER args EXCLUDE REGEX "^(--specs=|-fno-inline-functions-called-once$)")
    list(POP_FRONT args compiler)
    if(file MATCHES "\\.c$")
      set(compiler clang)
    else()
      set(compiler clang++)
    endif()
    list(JOIN cross_extra " " extra)
    list(JOIN args " " rest)
    set(command "${compiler} --target=arm-none-eabi ${extra} ${rest}")
  endif()
  set(entry "{}")
  foreach(key directory command file)
    if(key STREQUAL "directory")
      set(value "${dir}")
    else()
      set(value "${${key}}")
    endif()
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(JSON entry SET "${entry}" ${key} "\"${value}\"")
  endforeach()
  string(APPEND out "${sep}\n${entry}")
  set(sep ",")
  list(APPEND files "${file}")
endforeach()
string(APPEND out "\n]\n")

if(NOT files)
  message(FATAL_ERROR "no sources of ${PARTS} in ${DB}")
endif()
file(MAKE_DIRECTORY "${WORK_DIR}")
file(WRITE "${WORK_DIR}/compile_commands.json" "${out}")
list(LENGTH files nfiles)
message("${TOOL}: ${nfiles} files of ${PARTS}")

# ---------------------------------------------------------------- run

if(TOOL STREQUAL "clang-tidy")
  # The checks come from the .clang-tidy at the top of the tree; every
  # finding fails the test. The commands are GCC's: a warning option only GCC
  # knows says nothing about the code.
  execute_process(
    COMMAND "${EXECUTABLE}" -p "${WORK_DIR}" --quiet --warnings-as-errors=*
            --extra-arg=-Wno-unknown-warning-option ${files}
    RESULT_VARIABLE rc OUTPUT_VARIABLE report ERROR_VARIABLE report)
  # Without the per-file count of compiler warnings it found in system headers.
  string(REGEX REPLACE "[0-9]+ warnings? generated\\.\n" "" report "${report}")
  message("${report}")
elseif(TOOL STREQUAL "cppcheck")
  set(libs "")
  foreach(l IN LISTS LIBRARIES)
    list(APPEND libs "--library=${l}")
  endforeach()
  set(platform "")
  if(PLATFORM)
    set(platform "--platform=${PLATFORM}")
  endif()
  file(MAKE_DIRECTORY "${WORK_DIR}/cppcheck-build")
  execute_process(
    COMMAND "${EXECUTABLE}" --project=${WORK_DIR}/compile_commands.json
            --cppcheck-build-dir=${WORK_DIR}/cppcheck-build
            --enable=warning,style,performance,portability
            --std=c++20 ${platform} ${libs}
            --suppressions-list=${SUPPRESSIONS} --inline-suppr
            --error-exitcode=1 --quiet --template=gcc
    RESULT_VARIABLE rc)
else()
  message(FATAL_ERROR "unknown TOOL ${TOOL}")
endif()

if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TOOL} reported findings (exit ${rc})")
endif()
message("${TOOL}: clean")
