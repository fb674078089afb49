# Whether this machine can build libFuzzer targets. The host build uses g++,
# which has no libFuzzer, so fuzz targets are compiled by clang++ through
# custom commands. Sets LUXMON_CLANGXX and, in the caller, `out` to TRUE when
# that clang++ links -fsanitize=fuzzer, and LUXMON_FUZZ (cmake/TestBuild.cmake)
# is on. Probed once per configure run.
find_program(LUXMON_CLANGXX NAMES clang++ clang++-14 DOC "clang++ for the fuzz targets")

function(luxmon_fuzzer_available out)
  if(NOT LUXMON_FUZZ)
    set(${out} FALSE PARENT_SCOPE)
    return()
  endif()
  get_property(_probed GLOBAL PROPERTY LUXMON_FUZZER_PROBED SET)
  if(NOT _probed)
    set(_ok FALSE)
    if(LUXMON_CLANGXX)
      set(_probe_dir ${CMAKE_BINARY_DIR}/fuzz-probe)
      file(MAKE_DIRECTORY ${_probe_dir})
      file(WRITE ${_probe_dir}/probe.cpp
        "#include <cstddef>\n#include <cstdint>\n"
        "extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t *, size_t) { return 0; }\n")
      execute_process(
        COMMAND ${LUXMON_CLANGXX} -fsanitize=fuzzer,address,undefined probe.cpp -o probe
        WORKING_DIRECTORY ${_probe_dir}
        RESULT_VARIABLE _probe_rc OUTPUT_QUIET ERROR_QUIET)
      if(_probe_rc EQUAL 0)
        set(_ok TRUE)
      endif()
    endif()
    set_property(GLOBAL PROPERTY LUXMON_FUZZER_PROBED ${_ok})
  endif()
  get_property(_ok GLOBAL PROPERTY LUXMON_FUZZER_PROBED)
  set(${out} ${_ok} PARENT_SCOPE)
endfunction()
