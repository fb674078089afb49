#!/usr/bin/env bash
# Soak run of the unmodified Solvane image on the board bench: many virtual
# cycles under a pseudo-random light scenario (the 50-200 lux window crossed,
# darkness, saturating bursts, the sensor dropping off the bus and coming
# back, so its transfers are NACKed in bursts). Checks that no fault handler
# was entered, that the console is well-formed in every cycle, and that the
# gain only ever steps down as the driver defines it: overflow reports appear
# exactly where the gain read back on saturation was already 1x.
#
# usage: scripts/soak-board.sh [CYCLES] [SEED...]   (default 10000 cycles, seeds 1 2 3)
# Prints figures; exit status 1 if any run broke a rule.
set -euo pipefail
cd "$(dirname "$0")/.."

cycles=${1:-10000}
shift || true
seeds=("$@")
[ ${#seeds[@]} -gt 0 ] || seeds=(1 2 3)

# SOAK_BOARD and SOAK_ELF name an already built bench and image (the test
# suite's short soak); otherwise build them here.
board=${SOAK_BOARD:-build/default/sim/board/solvane-board}
elf=${SOAK_ELF:-build/default/solvane/firmware/Solvane.elf}
if [ -z "${SOAK_BOARD:-}" ]; then
  scripts/setup.sh
  cmake --preset default >/dev/null
  cmake --build --preset default --target solvane-board solvane_image >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
for seed in "${seeds[@]}"; do
  console=$work/console.$seed trace=$work/trace.$seed
  start=$(date +%s%N)
  status=0
  "$board" --scenario "random:$seed" --cycles "$cycles" --trace "$trace" "$elf" \
    >"$console" 2>"$work/err.$seed" || status=$?
  wall=$(( ($(date +%s%N) - start) / 1000000 ))

  # Console: banner, ID line, then cycles of INT line, lux line (an overflow
  # report may stand in front of it), empty line; every line ends in CR LF.
  verdict=$(awk -v want="$cycles" '
    { sub(/\r$/, "", $0) || bad++ }
    NR == 1 { if ($0 != "Solvane Code") bad++; next }
    NR == 2 { if ($0 !~ /^ID = 0x[0-9A-F]+ $/) bad++; next }
    {
      k = (NR - 3) % 3
      if (k == 0 && $0 !~ /^INT [01]$/) bad++
      if (k == 1) {
        if ($0 ~ /^Numerical overflow!\/r\/nLux = 0$/) overflow++
        else if ($0 !~ /^Lux = [0-9]+$/ || $3 + 0 > 65535) bad++
        lux++
      }
      if (k == 2 && $0 != "") bad++
    }
    END {
      if (lux < want) bad++
      printf "%d %d %d\n", bad + 0, lux + 0, overflow + 0
    }' "$console")
  read -r bad lux overflow <<<"$verdict"

  # Gain path, from the bus trace: a gain read on saturation is followed by
  # the step-down's own read of the control register unless the gain was
  # already 1x, in which case the driver gives up with the overflow report.
  read -r stepdowns gave_up raised nacks < <(awk '
    { line[NR] = $0 }
    / NACK/ { nacks++ }
    END {
      for (i = 1; i < NR; i++) {
        if (line[i] !~ /\] R A1 1 -> / || line[i - 1] ~ / A1 /) continue
        # Init reads the control register twice, each read followed by its write.
        if (line[i + 1] ~ /\] W A1 /) continue
        if (line[i + 1] ~ /\] R A1 1 -> /) stepdowns++
        else gave_up++
      }
      for (i = 1; i <= NR; i++) if (line[i] ~ /\] W A1 /) {
        # AGAIN is bits 5:4, the low two bits of the high hex digit.
        g = (index("0123456789ABCDEF", toupper(substr(line[i], index(line[i], "W A1 ") + 5, 1))) - 1) % 4
        if (seen && g > last) raised++
        last = g; seen = 1
      }
      printf "%d %d %d %d\n", stepdowns + 0, gave_up + 0, raised + 0, nacks + 0
    }' "$trace")

  ok=yes
  [ "$status" -eq 0 ] || ok=no
  [ "$bad" -eq 0 ] || ok=no
  [ "$raised" -eq 0 ] || ok=no
  [ "$gave_up" -eq "$overflow" ] || ok=no
  [ "$ok" = yes ] || failed=1
  printf 'seed %s: %s  cycles %d, exit %d, malformed %d, step-downs %d, overflow reports %d (trace %d), gain raised %d, NACKed transfers %d, %s ms wall, %s\n' \
    "$seed" "$ok" "$lux" "$status" "$bad" "$stepdowns" "$overflow" "$gave_up" "$raised" "$nacks" "$wall" \
    "$(tail -n 1 "$work/err.$seed")"
done
exit $failed
