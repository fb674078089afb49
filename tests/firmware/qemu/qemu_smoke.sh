#!/usr/bin/env bash
# Boots the Solvane image on QEMU's stm32vldiscovery board and checks the
# console on USART2 byte for byte: the banner, the ID line and a run of
# measurement cycles. QEMU models neither RCC nor I2C, so the clock start-up
# times out and every sensor register reads 0: the ID is 0x0, INT reads low
# and every cycle gives 0 lux.
#
# usage: qemu_smoke.sh QEMU ELF ICOUNT_SHIFT CYCLES DEADLINE_SECONDS
set -euo pipefail
export LC_ALL=C # count bytes, not characters

qemu=$1 elf=$2 icount_shift=$3 cycles=$4 deadline=$5

expected=$'Solvane Code\r\nID = 0x0 \r\n'
for ((i = 0; i < cycles; i++)); do
  expected+=$'INT 1\r\nLux = 0\r\n\r\n'
done

# USART1 to nowhere, USART2 (the console) to our pipe; no monitor on stdio.
# -icount: virtual time from the instruction count, so the firmware's tick
# waits pass quickly and the same amount of work runs on any host.
qemu_log=$(mktemp)
coproc QEMU {
  exec "$qemu" -M stm32vldiscovery -nographic -monitor none \
    -serial null -serial stdio -icount shift="$icount_shift" -kernel "$elf" \
    </dev/null 2>"$qemu_log"
}
qemu_pid=$QEMU_PID
trap 'kill "$qemu_pid" 2>/dev/null || true; rm -f "$qemu_log"' EXIT

# The firmware never stops: read exactly as much as expected, or give up at
# the deadline.
got=''
IFS= read -r -N "${#expected}" -t "$deadline" got <&"${QEMU[0]}" || true
kill "$qemu_pid" 2>/dev/null || true
wait "$qemu_pid" 2>/dev/null || true

if [[ "$got" == "$expected" ]]; then
  echo "Solvane console under QEMU: banner, ID line and $cycles cycles as expected"
  printf '%s' "$got" | head -c 80 | od -c | head -6
  exit 0
fi

echo "Solvane console under QEMU differs (${#got} of ${#expected} bytes read)" >&2
echo "--- expected" >&2
printf '%s' "$expected" | od -c | head -20 >&2
echo "--- got" >&2
printf '%s' "$got" | od -c | head -20 >&2
echo "--- qemu" >&2
cat "$qemu_log" >&2
exit 1
