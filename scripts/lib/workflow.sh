# Sourced by test.sh and benchmark-tests.sh: the workflow presets of
# CMakePresets.json and their steps, run as `cmake --workflow --preset NAME
# --fresh` runs them. From the top of the tree.
#
#   workflow_presets            the workflow presets' names, one a line, in order
#   workflow_steps PRESET       its steps, one "TYPE NAME" line each, in order
#   workflow_command TYPE NAME  sets the array step_command to the step's command
#                               (the configure from scratch); status 2 for an
#                               unknown type

workflow_presets() {
  cmake --list-presets=workflow 2>/dev/null | sed -n 's/^  "\([^"]*\)".*/\1/p'
}

workflow_steps() {
  cmake -DPRESETS=CMakePresets.json -DWORKFLOW="$1" -P scripts/lib/workflow-steps.cmake
}

workflow_command() {
  case $1 in
    configure) step_command=(cmake --preset "$2" --fresh) ;;
    build) step_command=(cmake --build --preset "$2") ;;
    test) step_command=(ctest --preset "$2") ;;
    package) step_command=(cpack --preset "$2") ;;
    *) echo "unknown workflow step type '$1'" >&2; return 2 ;;
  esac
}
