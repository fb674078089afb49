#!/usr/bin/env bash
# Benchmark of luxmon on the simulated sensor (Linux bench). Prints figures;
# asserts nothing.
#
#   per-cycle wall time  against a bare chain of the same 300 one-millisecond
#                        sleeps, run side by side in the same run (goal: at
#                        most 2 % more)
#   CPU time per cycle   (goal: below 1 ms)
#   peak RSS             (goal: below 2 MiB)
#   C++ runtime          whether luxmon needs libstdc++ (readelf NEEDED)
#
# usage: scripts/benchmark-luxmon.sh [CYCLES]     (2 to 2000, default 30)
# BUILD_DIR picks another build tree (default build/default, built here).
# Every run is stopped if it takes much longer than its cycles should.
# Exit status: 0 figures printed, 2 bad usage, other: a step failed.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/args.sh
script_usage "usage: scripts/benchmark-luxmon.sh [CYCLES]   (env: BUILD_DIR)"

# Two cycle starts at least, for one interval.
count_arg cycles CYCLES 30 2 2000 "$@"
# A cycle is about 0.3 s; twice that and a minute for start-up and the rest.
limit=$(( cycles * 6 / 10 + 60 ))
build=${BUILD_DIR:-build/default}
if [ -z "${BUILD_DIR:-}" ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default >/dev/null
fi

luxmon=$build/linux/luxmon
kernel=$build/sim/linux/libluxbench_kernel.so
chain=$build/sim/linux/luxbench_sleepchain
rusage=$build/sim/linux/luxbench_rusage
make_work benchmark-luxmon

# luxmon straight under the preload, without the runner, so the figures are
# luxmon's process alone. The chain runs beside it for as many rounds.
timeout -k 5 "$limit" "$rusage" "$work/chain_cpu" "$chain" "$cycles" >"$work/chain" &
chain_pid=$!
bounded_pids+=("$chain_pid")
# The preload goes on behind timeout, which must not run under the bench.
bounded "$limit" env LD_PRELOAD="$kernel" LUXBENCH_SCENARIO=window LUXBENCH_TRACE="$work/trace" \
  LUXBENCH_SIGINT=cycles=$cycles "$rusage" "$work/luxmon" "$luxmon" >/dev/null
wait "$chain_pid"

# The bench alone in a process that only sleeps, and luxmon without the bench
# (no /dev/i2c-1 here: it prints its start-up lines and exits 1 at once).
bounded 60 env LD_PRELOAD="$kernel" "$rusage" "$work/bench_only" "$chain" 1 10 >/dev/null
bounded 60 "$rusage" "$work/bare" "$luxmon" >/dev/null 2>&1

# Cycle starts: the first enable after each power-down that ends start-up or
# a cycle (the write of 0xA0 0x00 right after 0xAC or 0xAB).
awk '
  { sub(/^\[ */, ""); split($0, f, "] "); t = f[1]; ev = f[2] }
  ev ~ /^[WR] / {
    if (boundary && ev ~ /^W A0 93/) starts[n++] = t
    boundary = (ev ~ /^W A0 00/ && tail)
    tail = (ev ~ /^W A(C|B)/)
  }
  END { for (i = 1; i < n; i++) printf "%d\n", (starts[i] - starts[i-1]) * 1e6 + 0.5 }
' "$work/trace" >"$work/cycle"

stats() { # file -> "mean median min max" in microseconds
  sort -n "$1" | awk '{ v[NR] = $1; s += $1 }
    END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "%.0f %.0f %d %d %d\n", s / NR, m, v[1], v[NR], NR }'
}

read -r c_mean c_med c_min c_max c_n < <(stats "$work/cycle")
read -r s_mean s_med s_min s_max s_n < <(stats "$work/chain")
read -r l_user l_sys l_rss l_wall l_status <"$work/luxmon"
read -r b_user b_sys b_rss _ _ <"$work/bench_only"
read -r _ _ r_rss _ r_status <"$work/bare"
read -r k_user k_sys _ _ _ <"$work/chain_cpu"

needs_cxx=no
if readelf -d "$luxmon" | grep -q 'NEEDED.*libstdc++'; then needs_cxx=yes; fi
needed=$(readelf -d "$luxmon" | sed -n 's/.*NEEDED.*\[\(.*\)\]/\1/p' | paste -sd' ')

awk -v cm="$c_mean" -v cmed="$c_med" -v cmin="$c_min" -v cmax="$c_max" -v cn="$c_n" \
    -v sm="$s_mean" -v smed="$s_med" -v smin="$s_min" -v smax="$s_max" -v sn="$s_n" \
    -v lu="$l_user" -v ls="$l_sys" -v lr="$l_rss" -v lw="$l_wall" -v lst="$l_status" \
    -v cycles="$cycles" -v br="$b_rss" -v rr="$r_rss" -v rst="$r_status" \
    -v cxx="$needs_cxx" -v needed="$needed" -v ku="$k_user" -v ks="$k_sys" '
BEGIN {
  printf "luxmon on the Linux bench, scenario window, %d cycles (exit status %d)\n\n", cycles, lst
  printf "wall time per cycle            mean %8.3f ms  median %8.3f ms  (min %.3f, max %.3f, %d intervals)\n", cm/1000, cmed/1000, cmin/1000, cmax/1000, cn
  printf "300 x usleep(1000), same run   mean %8.3f ms  median %8.3f ms  (min %.3f, max %.3f, %d rounds)\n", sm/1000, smed/1000, smin/1000, smax/1000, sn
  printf "cycle over the bare chain      mean %+7.2f %%   median %+7.2f %%   (goal: at most +2 %%)\n\n", (cm/sm - 1)*100, (cmed/smed - 1)*100
  printf "CPU time per cycle             %.3f ms (user %.3f + system %.3f; whole run incl. start-up and the bench / %d)  (goal: < 1 ms)\n", (lu+ls)/1000/cycles, lu/1000/cycles, ls/1000/cycles, cycles
  printf "CPU time of the bare chain      %.3f ms per round (the sleeps themselves, same run)\n", (ku+ks)/1000/cycles
  printf "CPU time of luxmon beyond it   %.3f ms per cycle\n", ((lu+ls) - (ku+ks))/1000/cycles
  printf "wall time of the run           %.3f s\n\n", lw/1e6
  printf "peak RSS, luxmon on the bench  %d KiB (%.2f MiB)\n", lr, lr/1024
  printf "peak RSS, the bench alone      %d KiB (the preload library and its C++ runtime in a process that only sleeps)\n", br
  printf "peak RSS, luxmon without bench %d KiB (start-up until the missing bus ends it, status %d)  (goal: < 2 MiB)\n\n", rr, rst
  printf "needs the C++ runtime          %s (NEEDED: %s)\n", cxx, needed
}'
