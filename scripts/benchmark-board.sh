#!/usr/bin/env bash
# Benchmark of Solvane on the board bench. Prints figures; asserts nothing.
#
#   image size      flash and RAM of Solvane.elf (arm-none-eabi-size, and the
#                   linker map: regions, output sections, code per module),
#                   and the deepest stack use seen on the bench
#   cycle length    one measurement cycle in virtual time, split into what
#                   its delays, bus transfers and console characters imply
#   platform timing luxmon's console for the same scenario on its own timing
#                   (delays exactly 100 ms, console output free), against the
#                   board's
#   recovery clock  the SCL rate of the bus recovery's bit-banged clocks,
#                   at 72 MHz and on the 8 MHz fallback
#   speed           virtual seconds per wall second
#   memory          peak RSS after 10 and after 1000 virtual seconds, trace
#                   and console written (flat: nothing kept per event)
#
# usage: scripts/benchmark-board.sh [CYCLES]     (1 to 100000, default 100)
# BUILD_DIR picks another build tree (default build/default, built here).
# Each run is stopped after BENCH_TIMEOUT seconds (default 600).
# Exit status: 0 figures printed, 2 bad usage, other: a step failed.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/args.sh
script_usage "usage: scripts/benchmark-board.sh [CYCLES]   (env: BUILD_DIR, BENCH_TIMEOUT)"

count_arg cycles CYCLES 100 1 100000 "$@"
env_count limit BENCH_TIMEOUT 600 1 86400
build=${BUILD_DIR:-build/default}
if [ -z "${BUILD_DIR:-}" ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default --target solvane-board solvane_image luxmon-reference luxbench_rusage >/dev/null
fi

elf=$build/solvane/firmware/Solvane.elf
map=${elf%.elf}.map
bench=$build/sim/board/solvane-board
reference=$build/tests/firmware/board/luxmon-reference
rusage=$build/sim/linux/luxbench_rusage
make_work benchmark-board

# mawk has no strtonum: hexadecimal sizes from the map by hand.
hexnum='function hex(s,   i, c, v) { v = 0; s = tolower(s); sub(/^0x/, "", s)
  for (i = 1; i <= length(s); i++) { c = index("0123456789abcdef", substr(s, i, 1)); if (!c) break; v = v * 16 + c - 1 }
  return v }'

echo "== image: $elf"
arm-none-eabi-size -B "$elf"
arm-none-eabi-size -A "$elf" | awk '
  $1 ~ /^\.(isr_vector|text|rodata|data|bss|stack)$/ { s[$1] = $2 }
  END {
    flash = s[".isr_vector"] + s[".text"] + s[".rodata"] + s[".data"]
    ram = s[".data"] + s[".bss"] + s[".stack"]
    printf "flash %6d bytes of 131072 (%.1f %%): vectors %d, code %d, constants %d, data image %d\n",
           flash, 100 * flash / 131072, s[".isr_vector"], s[".text"], s[".rodata"], s[".data"]
    printf "RAM   %6d bytes of  20480 (%.1f %%): data %d, bss %d, stack %d\n",
           ram, 100 * ram / 20480, s[".data"], s[".bss"], s[".stack"]
  }'
if [ -f "$map" ]; then
  echo "-- map: memory regions"
  awk '/^Memory Configuration/ { on = 1; next } /^Linker script/ { on = 0 } on && NF' "$map"
  echo "-- map: output sections"
  awk "$hexnum"'
    /^\.(isr_vector|text|rodata|data|bss|stack) / { printf "  %-12s %s %6d bytes\n", $1, $2, hex($3) }' "$map"
  echo "-- map: code and constants per module (bytes)"
  # An input section line gives address, size and object; a long section
  # name puts them on the next line.
  awk "$hexnum"'
    /^\.(text|rodata)/ { insec = 1; next }
    /^\.[a-z]/ { insec = 0 }
    insec && /^ \.(text|rodata)/ {
      if (NF >= 4) { add($3, $4) } else { pending = 1 }
      next
    }
    insec && pending && /^ +0x/ { add($2, $3); pending = 0; next }
    { pending = 0 }
    function add(size, obj) {
      n = hex(size); if (n == 0) return
      sub(/.*\//, "", obj); sub(/\.(cpp|c)\.obj$/, "", obj); sub(/\.o\)$/, ")", obj)
      if (obj ~ /^lib.*\.a\(/) { sub(/\(.*/, "", obj) }
      # Link-time optimisation compiles the modules together into temporary objects.
      if (obj ~ /ltrans[0-9]*\.ltrans\.o$/) obj = "link-time optimised: firmware, HAL and driver"
      per[obj] += n
    }
    END { for (o in per) printf "%7d  %s\n", per[o], o }
  ' "$map" | sort -rn | head -15
fi

echo
echo "== cycle length (virtual time), scenario demo, $cycles cycles"
wall0=$(date +%s.%N)
bounded "$limit" "$bench" --scenario demo --cycles "$cycles" --stats --trace "$work/trace" "$elf" \
  >"$work/console" 2>"$work/stats"
wall1=$(date +%s.%N)
grep '^stats:' "$work/stats" | sed 's/^stats: //'
awk '/^stats: delays/ { d = $3 } /^stats: bus/ { b = $3 } /^stats: console/ { c = $3 }
     /^stats: rest/ { r = $3 } /^stats: cycle/ { t = $3 }
     END { printf "implied: delays + bus + console = %.3f ms; the remaining %.3f ms is CPU time at 72 MHz, 1 instruction per cycle\n", d + b + c, t - d - b - c }' "$work/stats"
grep -i warning "$work/stats" || echo "no warnings from the peripheral models"

echo
echo "== platform timing: luxmon on its own timing, same scenario and cycles"
bounded "$limit" "$reference" --scenario demo --cycles "$cycles" >"$work/luxmon" 2>"$work/luxmon_time"
tr -d '\r' <"$work/console" | sed -n '/^ID = /,$p' | grep 'Lux = ' >"$work/board_lux" || true
tr -d '\r' <"$work/luxmon" | grep 'Lux = ' >"$work/luxmon_lux" || true
board_s=$(sed -n 's/^solvane-board: \([0-9.]*\) s virtual.*/\1/p' "$work/stats")
luxmon_s=$(sed -n 's/^luxmon-reference: \([0-9.]*\) s virtual.*/\1/p' "$work/luxmon_time")
awk -v n="$cycles" -v bs="$board_s" -v ls="$luxmon_s" '
  NR == FNR { b[FNR] = $0; nb = FNR; next }
  { l[FNR] = $0; nl = FNR }
  END {
    printf "board: %.1f ms per cycle (start-up included); luxmon timing: %.1f ms\n", bs / n * 1000, ls / n * 1000
    m = nb < nl ? nb : nl; d = 0; list = ""
    for (i = 1; i <= m; i++) if (b[i] != l[i]) { d++; if (d <= 12) list = list (list == "" ? "" : ", ") i }
    printf "lux lines that differ: %d of %d%s\n", d, m, d ? " (cycles " list (d > 12 ? ", ..." : "") ")" : ""
    if (d) print "(a longer cycle meets each scenario step at another point of its integration, so a cycle near a step reads the old or the new light)"
  }' "$work/board_lux" "$work/luxmon_lux"

echo
echo "== bus recovery clock: SCL as the recovery loop toggles it, sensor holding SDA for 9 clocks"
# SCL low is a write of bit 8 to GPIOB's BRR (+0x014); the time between
# the first and the last of the 9 is 8 periods. The bench counts one
# instruction per core cycle, so on the chip (branch and flash wait states)
# the loop runs slower than this.
for clock in "72 MHz (PLL)|" "8 MHz (HSI, --hse-fail)|--hse-fail"; do
  IFS='|' read -r label option <<<"$clock"
  # shellcheck disable=SC2086 # the option is one word or none
  bounded "$limit" "$bench" --ms 400 --sda-stuck 9 $option --reg-trace "$work/recovery" steady "$elf" \
    >/dev/null 2>&1
  awk -v label="$label" '
    / GPIOB W \+0x014 0x00000100$/ && n < 9 { match($0, /[0-9]+\.[0-9]+/); t[n++] = substr($0, RSTART, RLENGTH) }
    END {
      if (n < 9) { printf "%s: only %d SCL clocks seen\n", label, n; exit }
      p = (t[8] - t[0]) / 8
      printf "%s: SCL period %.1f us, %.1f kHz\n", label, p * 1e6, 1e-3 / p
    }' "$work/recovery"
done

echo
echo "== speed"
grep 'virtual in' "$work/stats" | sed 's/^solvane-board: //'
awk -v a="$wall0" -v b="$wall1" -v n="$cycles" \
  'BEGIN { printf "wall time per measurement cycle: %.2f ms (process start and image load included)\n", (b - a) * 1000 / n }'

echo
echo "== memory: peak RSS of a run, scenario demo, the trace and the console written"
for seconds in 10 1000; do
  bounded "$limit" "$rusage" "$work/rusage" "$bench" --scenario demo --ms $((seconds * 1000)) \
    --trace "$work/long-trace" "$elf" >/dev/null 2>&1
  read -r _ _ rss_kib _ status <"$work/rusage"
  printf 'after %4d virtual s: %6d KiB peak RSS, %7d trace lines, status %d\n' \
    "$seconds" "$rss_kib" "$(wc -l <"$work/long-trace")" "$status"
done
