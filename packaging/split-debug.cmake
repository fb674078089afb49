# Splits a program the way Debian's dh_strip does: the installed binary loses
# its debug information, symbol table and .comment, and keeps a debuglink to
# the debug file, which goes where gdb and debuginfod clients look for it,
# <debug-root>/.build-id/<first byte>/<rest>.debug.
#
#   cmake -DBINARY=... -DSTRIPPED=... -DDEBUG_ROOT=... -DOBJCOPY=... -DREADELF=...
#         -P split-debug.cmake
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/RunChecked.cmake)

execute_process(COMMAND ${READELF} --notes ${BINARY} OUTPUT_VARIABLE _notes RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0 OR NOT _notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
  message(FATAL_ERROR "${BINARY} has no build ID: link it with --build-id")
endif()
set(_debug ${DEBUG_ROOT}/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug)

file(REMOVE_RECURSE ${DEBUG_ROOT})
get_filename_component(_dir ${_debug} DIRECTORY)
file(MAKE_DIRECTORY ${_dir})
run_checked(_ ${OBJCOPY} --only-keep-debug --compress-debug-sections ${BINARY} ${_debug})
file(CHMOD ${_debug} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# The debuglink's CRC covers the debug file, so the stripped binary changes
# only when the debug information does.
run_checked(_ ${OBJCOPY} --strip-all --remove-section=.comment --add-gnu-debuglink=${_debug}
  ${BINARY} ${STRIPPED})
