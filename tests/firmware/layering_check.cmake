# Solvane's calls go one way: main -> board start-up (Src/, Inc/) and the
# driver -> device layer (User/) -> platform. Read from the includes: the
# device layer includes nothing of board start-up, and only main includes
# main.h, so nothing below main reaches back into it. (The platform calls up
# only through the HAL's MSP hooks and the vector table, which board
# start-up supplies.)
#
#   cmake -DSOURCE_DIR=... -P layering_check.cmake
cmake_minimum_required(VERSION 3.25)

set(fw ${SOURCE_DIR}/firmware)
set(failed FALSE)
file(GLOB board_headers RELATIVE ${fw}/Inc ${fw}/Inc/*.h)
# The HAL's configuration is the board's to give, as DEV_Config.h is the
# driver's: settings the platform reads, no calls.
list(REMOVE_ITEM board_headers stm32f1xx_hal_conf.h)
file(GLOB_RECURSE sources ${fw}/Src/* ${fw}/Inc/* ${fw}/User/* ${fw}/platform/*)
foreach(f IN LISTS sources)
  if(NOT f MATCHES "\\.(c|cpp|h)$")
    continue()
  endif()
  file(RELATIVE_PATH rel ${fw} ${f})
  file(STRINGS ${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" name "${line}")
    if(rel MATCHES "^(User|platform)/" AND name IN_LIST board_headers)
      message(SEND_ERROR "${rel} includes ${name}, a board start-up header: the layers below main reach up")
      set(failed TRUE)
    endif()
    if(name STREQUAL "main.h" AND NOT rel STREQUAL "Src/main.cpp")
      message(SEND_ERROR "${rel} includes main.h: only main itself may")
      set(failed TRUE)
    endif()
  endforeach()
endforeach()
if(failed)
  message(FATAL_ERROR "firmware layering broken")
endif()
list(LENGTH sources n)
message(STATUS "firmware layering: ${n} files, no include reaches up")
