#!/usr/bin/env bash
# Builds the host tree (default preset), then runs the unmodified Solvane
# image on the board bench with the "demo" light scenario for a bounded
# number of measurement cycles, printing its USART2 console.
#
# usage: scripts/demo-firmware.sh [CYCLES]     (1 to 100000, default 40,
#        about 12 s of virtual time; demo passes through the 50-200 lux
#        window, goes dark and saturates within its first 20 s)
# Exit status: the board bench's; 2 also for bad usage.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/args.sh
script_usage "usage: scripts/demo-firmware.sh [CYCLES]"

count_arg cycles CYCLES 40 1 100000 "$@"
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target solvane-board solvane_image >/dev/null

# Virtual time runs far ahead of the wall clock: 100000 cycles take minutes.
exec timeout --foreground -k 5 1800 build/default/sim/board/solvane-board --scenario demo --cycles "$cycles" \
  build/default/solvane/firmware/Solvane.elf
