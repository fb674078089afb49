#!/usr/bin/env bash
# A firmware configure says which clock image it builds: the crystal image
# by default, the HSE bypass image with -DSOLVANE_HSE_BYPASS=ON, each
# configured as the firmware preset does (the cross toolchain) in a folder
# of its own.
#
# usage: clock_message_test.sh CMAKE SOURCE_DIR GENERATOR
set -euo pipefail
export LC_ALL=C

cmake=$1 source_dir=$2 generator=$3
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# setting | the line the configure must print | the line it must not
cases=(
  "OFF|-- Solvane: the crystal image (HSE on|HSE bypass image"
  "ON|-- Solvane: the HSE bypass image (an 8 MHz clock into OSC_IN|crystal image"
)
for c in "${cases[@]}"; do
  IFS='|' read -r setting want unwanted <<<"$c"
  status=0
  out=$("$cmake" -S "$source_dir" -B "$work/$setting" -G "$generator" \
        -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/arm-none-eabi.cmake" -DCMAKE_BUILD_TYPE=MinSizeRel \
        -DSOLVANE_HSE_BYPASS="$setting" 2>&1) || status=$?
  (( status == 0 )) || { fail "configure with SOLVANE_HSE_BYPASS=$setting: status $status"$'\n'"$out"; continue; }
  grep -qF -- "$want" <<<"$out" || fail "SOLVANE_HSE_BYPASS=$setting: no line '$want' in"$'\n'"$out"
  ! grep -qF -- "$unwanted" <<<"$out" || fail "SOLVANE_HSE_BYPASS=$setting: the configure speaks of the $unwanted"
  grep -F -- "-- Solvane: " <<<"$out"
done
exit $failed
