#!/usr/bin/env bash
# Soak run of the unmodified Solvane image on the board bench: many virtual
# cycles under a pseudo-random light scenario (the 50-200 lux window crossed,
# darkness, saturating bursts, the sensor dropping off the bus and coming
# back, so its transfers are NACKed in bursts). Checks that no fault handler
# was entered, that the console is well-formed in every cycle, and that the
# gain only ever steps down as the driver defines it: overflow reports appear
# exactly where the gain read back on saturation was already 1x (the
# transcript judge's "board" rules).
#
# usage: scripts/soak-board.sh [CYCLES] [SEED...]
#   CYCLES 1 to 10000000 (default 10000), each SEED 0 to 4294967295 (default
#   1 2 3, at most 64 seeds); each run is stopped after SOAK_TIMEOUT seconds
#   (default 600).
# Prints figures; exit status 0 ok, 1 if any run broke a rule, 2 bad usage.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/args.sh
script_usage "usage: scripts/soak-board.sh [CYCLES] [SEED...]   (env: SOAK_BOARD, SOAK_ELF, SOAK_JUDGE, SOAK_TIMEOUT)"

cycles=${1-10000}
[ $# -gt 0 ] && shift
need_count CYCLES "$cycles" 1 10000000
cycles=$(( 10#$cycles ))
seeds=("$@")
[ ${#seeds[@]} -gt 0 ] || seeds=(1 2 3)
[ ${#seeds[@]} -le 64 ] || refuse "at most 64 seeds, not ${#seeds[@]}"
for s in "${seeds[@]}"; do need_count SEED "$s" 0 4294967295; done
env_count limit SOAK_TIMEOUT 600 1 86400

# SOAK_BOARD, SOAK_ELF and SOAK_JUDGE name an already built bench, image and
# judge (the test suite's short soak); otherwise build them here.
board=${SOAK_BOARD:-build/default/sim/board/solvane-board}
elf=${SOAK_ELF:-build/default/solvane/firmware/Solvane.elf}
judge=${SOAK_JUDGE:-build/default/tests/common/transcript-judge}
if [ -z "${SOAK_BOARD:-}" ]; then
  scripts/setup.sh
  cmake --preset default >/dev/null
  cmake --build --preset default --target solvane-board solvane_image transcript-judge >/dev/null
fi
make_work soak-board

failed=0
for seed in "${seeds[@]}"; do
  seed=$(( 10#$seed ))
  console=$work/console.$seed trace=$work/trace.$seed
  start=$(date +%s%N)
  status=0
  bounded "$limit" "$board" --scenario "random:$seed" --cycles "$cycles" --trace "$trace" "$elf" \
    >"$console" 2>"$work/err.$seed" || status=$?
  wall=$(( ($(date +%s%N) - start) / 1000000 ))

  # Console: banner, ID line, then cycles of INT line, lux line (an overflow
  # report may stand in front of it), empty line; every line ends in CR LF.
  # Trace: the gain path.
  verdict=$("$judge" board --cycles "$cycles" "$console" "$trace") || true
  ok=yes
  [ "$status" -eq 0 ] || ok=no
  [ "${verdict%% *}" = ok ] || ok=no
  [ "$ok" = yes ] || failed=1
  [ "$status" -ne 124 ] || verdict="timed out after $limit s; $verdict"
  printf 'seed %s: %s  exit %d, %s ms wall, %s\n  %s\n' \
    "$seed" "$ok" "$status" "$wall" "$(tail -n 1 "$work/err.$seed")" "$verdict"
done
exit $failed
