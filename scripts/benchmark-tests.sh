#!/usr/bin/env bash
# Where the test command's time goes. Prints figures; asserts nothing.
#
# In a fresh clone of the commit checked out here (so nothing is built yet,
# as in CI), runs the steps of each workflow preset as scripts/test.sh does,
# but one step at a time with nothing beside it,
# and prints for each step its wall time and the CPU time (user + system)
# of everything it ran; then the total CPU time, and the least wall time
# that total allows on the cores this process may use (taskset included).
# scripts/test.sh runs a preset's tests beside the next preset's build, so
# its wall time lies between that least time and the sum of the steps'.
#
# usage: scripts/benchmark-tests.sh [PRESET...]   (default: every workflow preset)
# Each step's output goes to build/benchmark-tests/PRESET.TYPE.log; the clone
# is removed at the end (KEEP_CLONE=1 keeps it, and says where).
# Exit status: 0 figures printed, 2 bad usage, other: a step failed.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/args.sh
. scripts/lib/workflow.sh
script_usage "usage: scripts/benchmark-tests.sh [PRESET...]   (env: KEEP_CLONE=0|1)"
env_count keep_clone KEEP_CLONE 0 0 1

all=$(workflow_presets)
presets=("$@")
[ ${#presets[@]} -gt 0 ] || mapfile -t presets <<< "$all"
for p in "${presets[@]}"; do
  grep -qx -- "$p" <<< "$all" || refuse "no workflow preset '$p'"
done

scripts/setup.sh
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
logs=$PWD/build/benchmark-tests
mkdir -p "$logs"
make_work benchmark-tests
[ "$keep_clone" -eq 0 ] || keep_work=1
git clone -q . "$work/tree"
commit=$(git -C "$work/tree" rev-parse --short HEAD)
echo "commit $commit, in $work/tree, on $(nproc) cores"
cd "$work/tree"

step() {
  local step_command
  workflow_command "$1" "$2" && "${step_command[@]}"
}

total_wall=0 total_cpu=0
printf '%-16s %-10s %9s %9s\n' preset step "wall s" "CPU s"
for p in "${presets[@]}"; do
  mapfile -t steps < <(workflow_steps "$p")
  for s in "${steps[@]}"; do
    read -r type name <<< "$s"
    log=$logs/$p.$type.log
    # bash's time counts the CPU of every process the step waited for.
    TIMEFORMAT='%R %U %S'
    status=0
    { time step "$type" "$name" > "$log" 2>&1; } 2> "$logs/time" || status=$?
    if [ "$status" -ne 0 ]; then
      echo "benchmark-tests.sh: $type $name failed with status $status (output in $log)" >&2
      exit "$status"
    fi
    read -r wall user sys < <(tail -1 "$logs/time")
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN{printf "%.1f", u + s}')
    printf '%-16s %-10s %9.1f %9.1f\n' "$p" "$type" "$wall" "$cpu"
    total_wall=$(awk -v a="$total_wall" -v b="$wall" 'BEGIN{print a + b}')
    total_cpu=$(awk -v a="$total_cpu" -v b="$cpu" 'BEGIN{print a + b}')
  done
done
rm -f "$logs/time"
cores=$(nproc)
printf '%-27s %9.1f %9.1f\n' "all steps, one at a time" "$total_wall" "$total_cpu"
awk -v c="$total_cpu" -v n="$cores" \
  'BEGIN{printf "least wall time on %d cores: %.0f s (the CPU time over the cores)\n", n, c / n}'
