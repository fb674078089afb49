#!/usr/bin/env bash
# Fuzzes the TSL2591 driver for longer than the test suite does, then reports
# the executions, the coverage of the driver source and any findings.
#
#   scripts/fuzz-long.sh [SECONDS]      1 to 604800, default 600
#   FUZZ_JOBS=N scripts/fuzz-long.sh    N worker processes, 1 to 64
#                                       (libFuzzer fork mode)
#
# The corpus grows in build/default/tests/driver/fuzz/long/corpus and is kept between
# runs; a failing input lands in .../long/artifacts and the script exits 1.
# Exit status: 0 no finding, 1 a finding or a failed step, 2 bad usage.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/args.sh
script_usage "usage: [FUZZ_JOBS=N] scripts/fuzz-long.sh [SECONDS]"

count_arg secs SECONDS 600 1 604800 "$@"
env_count jobs FUZZ_JOBS 1 1 64

build=build/default
[ -f $build/CMakeCache.txt ] || cmake --preset default >/dev/null
cmake --build --preset default --target fuzz_tsl2591 fuzz_tsl2591_cov >/dev/null
fuzz=$build/tests/driver/fuzz/tsl2591_fuzz
cov_bin=$build/tests/driver/fuzz/tsl2591_fuzz_cov
if [ ! -x $fuzz ]; then
  echo "fuzz target not built: clang++ with libFuzzer missing (scripts/setup.sh installs it)" >&2
  exit 1
fi

out=$build/tests/driver/fuzz/long
mkdir -p $out/corpus $out/artifacts
log=$out/fuzz.log
inputs=(tests/driver/fuzz/corpus)
[ -d tests/driver/fuzz/regressions ] && inputs+=(tests/driver/fuzz/regressions)

args=(-max_total_time="$secs" -timeout=10 -print_final_stats=1 -artifact_prefix=$out/artifacts/)
[ "$jobs" -gt 1 ] && args+=(-fork="$jobs")

echo "fuzzing for $secs s with $jobs worker(s); log: $log"
set +e
# libFuzzer stops itself at -max_total_time; the outer limit catches a hang.
bounded $(( secs + 300 )) $fuzz "${args[@]}" $out/corpus "${inputs[@]}" >$log 2>&1
rc=$?
set -e

last=$(grep -E '^#[0-9]+' $log | tail -n 1 || true)
# One process prints its total in the final stats; fork mode only in its status lines.
execs=$({ grep -oE '^stat::number_of_executed_units: [0-9]+' $log || true; } |
  awk '{s += $2} END {print s + 0}')
[ "$execs" -gt 0 ] || execs=$(sed -nE 's/^#([0-9]+).*/\1/p' <<<"$last")
echo "executions:   ${execs:-?}"
echo "last status:  ${last:-none}"
echo "corpus:       $(find $out/corpus -type f | wc -l) inputs"

# Line, function and branch coverage of the driver by everything kept.
profdata=$(command -v llvm-profdata || command -v llvm-profdata-14 || true)
llvmcov=$(command -v llvm-cov || command -v llvm-cov-14 || true)
if [ -x "$cov_bin" ] && [ -n "$profdata" ] && [ -n "$llvmcov" ]; then
  rm -f $out/cov.profraw
  bounded 1800 env LLVM_PROFILE_FILE=$out/cov.profraw $cov_bin -runs=0 $out/corpus "${inputs[@]}" >/dev/null 2>&1 || true
  "$profdata" merge -sparse $out/cov.profraw -o $out/cov.profdata
  echo "coverage of driver/TSL2591.cpp:"
  "$llvmcov" report $cov_bin -instr-profile=$out/cov.profdata driver/TSL2591.cpp |
    sed 's/^/  /'
  "$llvmcov" show $cov_bin -instr-profile=$out/cov.profdata -show-branches=count \
    driver/TSL2591.cpp >$out/coverage.txt
  echo "  annotated source: $out/coverage.txt"
fi

findings=$(find $out/artifacts -type f | wc -l)
echo "findings:     $findings"
find $out/artifacts -type f -printf '  %p\n'
if [ $rc -ne 0 ] || [ "$findings" -ne 0 ]; then
  grep -m 3 -E 'property violated|more than|runtime error|ERROR' $log | sed 's/^/  /' || true
  exit 1
fi
