# Tests that need a real systemd: a Debian 12 container booted with
# systemd-nspawn on a cached root (tests/service/container.sh), with this
# build's packages at hand.
#
#   luxmon_container_test(NAME name COMMAND script [args...]
#                         [NO_PACKAGES] [TIMEOUT seconds] [LABELS ...])
#
# The script runs on the host with the packages already built (the fixture
# luxmon_debs; their folder is LUXMON_DEB_DIR; NO_PACKAGES: a test that
# installs none does not wait for them) and boots its container with
#   "$CONTAINER" run --deb FILE... --bind-ro SRC:DST... -- COMMAND...
# where CONTAINER is in its environment; COMMAND then reaches the container
# through "$CT_EXEC". Status 77, from container.sh on a machine that cannot
# boot containers (not root, no systemd-nspawn), counts as a skip.
set(LUXMON_CONTAINER_SH ${CMAKE_CURRENT_LIST_DIR}/container.sh)

function(luxmon_container_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "NO_PACKAGES" "NAME;TIMEOUT" "COMMAND;LABELS")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 900)
  endif()
  add_test(NAME ${arg_NAME} COMMAND ${arg_COMMAND})
  if(NOT arg_NO_PACKAGES)
    set_tests_properties(${arg_NAME} PROPERTIES FIXTURES_REQUIRED luxmon_debs)
  endif()
  set_tests_properties(${arg_NAME} PROPERTIES
    ENVIRONMENT "CONTAINER=${LUXMON_CONTAINER_SH}"
    SKIP_RETURN_CODE 77
    TIMEOUT ${arg_TIMEOUT}
    LABELS "service;${arg_LABELS}"
    # Among the longest tests: started first, not left to the end of a run.
    COST 90)
endfunction()
