# Flashing and debugging Solvane over the board's ST-LINK: the commands
# behind the build targets flash, flash-stlink and debug.
#
#   cmake -DACTION=flash|flash-stlink|debug -DELF=... -DBIN=...
#         -DOPENOCD=... -DST_FLASH=... -DGDB=... -P flash.cmake
#
# Each command line is printed before it runs. With the environment variable
# SOLVANE_DRY_RUN set to 1 it is only printed. The environment variable
# SOLVANE_IMAGE, the path of an .elf, takes the place of the build's image
# (flash-stlink writes the .bin of the same name beside it), e.g.
# SOLVANE_IMAGE=/usr/share/solvane-firmware/Solvane-stlink-clock.elf.
cmake_minimum_required(VERSION 3.25)

if(NOT "$ENV{SOLVANE_IMAGE}" STREQUAL "")
  set(ELF "$ENV{SOLVANE_IMAGE}")
  if(NOT ELF MATCHES "\\.elf$")
    message(FATAL_ERROR "SOLVANE_IMAGE '${ELF}' is not an .elf image")
  endif()
  string(REGEX REPLACE "\\.elf$" ".bin" BIN "${ELF}")
endif()

set(board_cfg board/st_nucleo_f103rb.cfg)
set(gdb_port 3333) # OpenOCD's default

# One argument as a POSIX shell reads it back.
function(shell_word out arg)
  if(arg MATCHES "^[A-Za-z0-9_./:=+@%-]+$")
    set(${out} "${arg}" PARENT_SCOPE)
  else()
    string(REPLACE "'" "'\\''" arg "${arg}")
    set(${out} "'${arg}'" PARENT_SCOPE)
  endif()
endfunction()

function(shell_line out)
  set(words)
  foreach(arg IN LISTS ARGN)
    shell_word(w "${arg}")
    list(APPEND words "${w}")
  endforeach()
  list(JOIN words " " line)
  set(${out} "${line}" PARENT_SCOPE)
endfunction()

# A tool that was not found still shows in the dry run under its own name.
function(tool out var name)
  if(NOT ${var} OR ${var} MATCHES "-NOTFOUND$")
    set(${out} "${name}" PARENT_SCOPE)
  else()
    set(${out} "${${var}}" PARENT_SCOPE)
  endif()
endfunction()

tool(openocd OPENOCD openocd)
tool(st_flash ST_FLASH st-flash)
tool(gdb GDB gdb-multiarch)

# The image the command takes must be there, given through SOLVANE_IMAGE
# or not: else the dry run would show, and openocd or st-flash would be
# started on, a file that does not exist.
if(ACTION STREQUAL "flash-stlink")
  set(image "${BIN}")
else()
  set(image "${ELF}")
endif()
if(NOT EXISTS "${image}" OR IS_DIRECTORY "${image}")
  message(FATAL_ERROR "${ACTION}: no image file '${image}'")
endif()

if(ACTION STREQUAL "flash")
  # Tcl braces keep a path with spaces in one word.
  set(cmd "${openocd}" -f ${board_cfg} -c "program {${ELF}} verify reset exit")
elseif(ACTION STREQUAL "flash-stlink")
  # st-flash reads back and compares what it wrote; the raw image goes to
  # the start of flash, where the vector table must be.
  set(cmd "${st_flash}" --reset write "${BIN}" 0x08000000)
elseif(ACTION STREQUAL "debug")
  shell_line(gdb_line "${gdb}" "${ELF}" -ex "target extended-remote :${gdb_port}"
             -ex "monitor reset halt")
  # For another terminal, once the server below is listening.
  message("gdb: ${gdb_line}")
  set(cmd "${openocd}" -f ${board_cfg})
else()
  message(FATAL_ERROR "ACTION must be flash, flash-stlink or debug, not '${ACTION}'")
endif()

shell_line(line ${cmd})
message("${ACTION}: ${line}")
if("$ENV{SOLVANE_DRY_RUN}" STREQUAL "1")
  return()
endif()
list(GET cmd 0 program)
if(NOT EXISTS "${program}")
  message(FATAL_ERROR "${program} not found: run scripts/setup.sh")
endif()
execute_process(COMMAND ${cmd} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${ACTION}: ${program} ended with status ${status}")
endif()
