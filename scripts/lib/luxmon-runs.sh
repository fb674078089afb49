# Sourced by the scripts that run luxmon on the Linux bench many times
# (sigint-storm.sh, soak-luxmon.sh), after lib/args.sh. Expects root and
# build to be set; builds what is missing, checks the tools, makes the work
# folder, and leaves in $check a private copy of the transcript judge, so
# a rebuild of the tree during a long run cannot change its verdicts.
prepare_luxmon_runs() {
  local tag=$1
  if [ ! -x "$build/linux/luxmon" ] || [ ! -x "$build/sim/linux/luxbench" ] ||
     [ ! -x "$build/tests/common/transcript-judge" ]; then
    echo "building luxmon, the bench and the judge in $build"
    cmake --preset default >/dev/null
    cmake --build "$build" --target luxmon luxbench luxbench_kernel transcript-judge >/dev/null
  fi
  command -v script >/dev/null || { echo "$script_name: script(1) is missing (Debian bsdutils)" >&2; exit 2; }

  make_work "$tag"
  cp "$build/tests/common/transcript-judge" "$work/transcript-judge"
  check=$work/transcript-judge
}
