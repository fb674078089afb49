#!/usr/bin/env bash
# The HSE setting on the board bench: the default image runs its crystal
# (HSE on, not bypassed), the SOLVANE_HSE_BYPASS image drives HSE in bypass;
# both reach 72 MHz from the PLL and give the same console. Without a clock
# they can use, both fall back to HSI with the same console.
#
# usage: hse_setting_test.sh SOLVANE_BOARD DEFAULT_ELF BYPASS_ELF
set -euo pipefail
export LC_ALL=C

bench=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

reg() { # dump, name -> value
  sed -n "s/^$2 *= \(0x[0-9A-F]*\).*/\1/p" "$1"
}

# image, expected HSEBYP (0 or 1)
for run in "$2 0" "$3 1"; do
  read -r elf bypass <<<"$run"
  name=$(basename "$(dirname "$(dirname "$elf")")")
  "$bench" --cycles 2 --regs "$work/$name.regs" steady "$elf" >"$work/$name.console"
  cr=$(reg "$work/$name.regs" RCC.CR)
  sysclk=$(reg "$work/$name.regs" clock.SYSCLK)
  # RCC_CR: HSEON bit 16, HSERDY 17, HSEBYP 18, PLLRDY 25.
  if (( (cr >> 16 & 1) != 1 || (cr >> 17 & 1) != 1 || (cr >> 18 & 1) != bypass ||
        (cr >> 25 & 1) != 1 )); then
    echo "FAIL: $name: RCC.CR $cr, expected HSE on and ready, HSEBYP $bypass, PLL ready" >&2
    failed=1
  fi
  if (( sysclk != 72000000 )) || ! grep -q '# SYSCLK from PLL' "$work/$name.regs"; then
    echo "FAIL: $name: SYSCLK $sysclk, expected 72 MHz from the PLL" >&2
    failed=1
  fi
  echo "$name: RCC.CR $cr, SYSCLK $((sysclk)) Hz"
done
if ! cmp -s "$work/solvane.console" "$work/solvane-hse-bypass.console"; then
  echo "FAIL: the consoles differ" >&2
  diff <(od -c "$work/solvane.console") <(od -c "$work/solvane-hse-bypass.console") >&2 || true
  failed=1
fi
if ! grep -q $'^ID = 0x50 \r$' "$work/solvane-hse-bypass.console"; then
  echo "FAIL: no sensor ID on the bypass image's console" >&2
  failed=1
fi

# Each image on the other board: no clock on OSC_IN that its setting can
# use (the bench's --hse-fail). Both stay on HSI at 8 MHz without the PLL,
# HSE left on but never ready, and still give the same console.
for run in "$2 0" "$3 1"; do
  read -r elf bypass <<<"$run"
  name=$(basename "$(dirname "$(dirname "$elf")")")-hse-fail
  "$bench" --cycles 2 --hse-fail --regs "$work/$name.regs" steady "$elf" >"$work/$name.console"
  cr=$(reg "$work/$name.regs" RCC.CR)
  sysclk=$(reg "$work/$name.regs" clock.SYSCLK)
  if (( (cr >> 17 & 1) != 0 || (cr >> 18 & 1) != bypass || (cr >> 25 & 1) != 0 )); then
    echo "FAIL: $name: RCC.CR $cr, expected HSE not ready, HSEBYP $bypass, PLL off" >&2
    failed=1
  fi
  if (( sysclk != 8000000 )) || ! grep -q '# 8 MHz HSI' "$work/$name.regs"; then
    echo "FAIL: $name: SYSCLK $sysclk, expected 8 MHz from HSI" >&2
    failed=1
  fi
  if ! cmp -s "$work/solvane.console" "$work/$name.console"; then
    echo "FAIL: $name: the console differs from the image's on its own board" >&2
    failed=1
  fi
  echo "$name: RCC.CR $cr, SYSCLK $((sysclk)) Hz"
done
exit $failed
