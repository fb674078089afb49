# Sourced by the scripts that run luxmon on the Linux bench many times
# (sigint-storm.sh, soak-luxmon.sh). Expects root and build to be set;
# builds what is missing, checks the tools, and leaves in $check a private
# copy of the judge, so edits to the tree during a long run cannot change
# its verdicts.
prepare_luxmon_runs() {
  local tag=$1
  check=$root/scripts/lib/luxmon-check.pl
  if [ ! -x "$build/linux/luxmon" ] || [ ! -x "$build/sim/linux/luxbench" ]; then
    echo "building luxmon and the bench in $build"
    cmake --preset default >/dev/null
    cmake --build "$build" --target luxmon luxbench luxbench_kernel >/dev/null
  fi
  perl "$check" selftest >/dev/null || { perl "$check" selftest; exit 2; }
  command -v script >/dev/null || { echo "script(1) is missing (Debian bsdutils)"; exit 2; }

  work=$(mktemp -d "/tmp/$tag-XXXXXX")
  cp "$check" "$work/luxmon-check.pl"
  check=$work/luxmon-check.pl
}
