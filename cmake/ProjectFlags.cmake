# Flags for the project's own code. Benches and tests get the warnings;
# the shipped programs also go without exceptions and RTTI.
set(LUXMON_DRIVER_DIR ${PROJECT_SOURCE_DIR}/driver)
set(LUXMON_DRIVER_SOURCES ${LUXMON_DRIVER_DIR}/TSL2591.cpp)

function(luxmon_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

function(luxmon_program_flags target)
  luxmon_warnings(${target})
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>)
endfunction()
