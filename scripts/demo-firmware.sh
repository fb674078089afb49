#!/usr/bin/env bash
# Builds the host tree (default preset), then runs the unmodified Solvane
# image on the board bench with the "demo" light scenario for a bounded
# number of measurement cycles, printing its USART2 console.
#
# usage: scripts/demo-firmware.sh [CYCLES]     (default 40, about 12 s of
#        virtual time; demo passes through the 50-200 lux window, goes
#        dark and saturates within its first 20 s)
set -euo pipefail
cd "$(dirname "$0")/.."

cycles=${1:-40}
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target solvane-board solvane_image >/dev/null

exec build/default/sim/board/solvane-board --scenario demo --cycles "$cycles" \
  build/default/solvane/firmware/Solvane.elf
