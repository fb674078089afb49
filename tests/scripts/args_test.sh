#!/usr/bin/env bash
# Each script with a bad argument: status 2, nothing on standard output, and
# on standard error exactly the line naming the problem, then the usage line.
# usage: args_test.sh SCRIPTS_DIR
set -u
scripts=$1
fail=0
# A build directory that does not exist: a script that got past its checks
# and started building would fail differently (and visibly).
export BUILD_DIR=/nonexistent/build

# script | environment (VAR=value, or -) | arguments ('' for one empty one) |
# the first line of stderr
cases=$(cat <<'TABLE'
benchmark-board.sh|-|abc|benchmark-board.sh: CYCLES must be a whole number from 1 to 100000, not 'abc'
benchmark-board.sh|-|0|benchmark-board.sh: CYCLES must be a whole number from 1 to 100000, not '0'
benchmark-board.sh|-|99999999999999999999999|benchmark-board.sh: CYCLES must be a whole number from 1 to 100000, not '99999999999999999999999'
benchmark-board.sh|-|10 11|benchmark-board.sh: unexpected argument '11'
benchmark-board.sh|BENCH_TIMEOUT=-5|10|benchmark-board.sh: BENCH_TIMEOUT must be a whole number from 1 to 86400, not '-5'
benchmark-journal.sh|-|9|benchmark-journal.sh: SECONDS must be a whole number from 10 to 3600, not '9'
benchmark-journal.sh|-|60 1|benchmark-journal.sh: unexpected argument '1'
benchmark-luxmon.sh|-|1|benchmark-luxmon.sh: CYCLES must be a whole number from 2 to 2000, not '1'
benchmark-luxmon.sh|-| 30|benchmark-luxmon.sh: CYCLES must be a whole number from 2 to 2000, not ' 30'
benchmark-luxmon.sh|-|3e1|benchmark-luxmon.sh: CYCLES must be a whole number from 2 to 2000, not '3e1'
benchmark-tests.sh|-|default nosuch|benchmark-tests.sh: no workflow preset 'nosuch'
benchmark-tests.sh|KEEP_CLONE=yes|-|benchmark-tests.sh: KEEP_CLONE must be a whole number from 0 to 1, not 'yes'
benchmark-range.sh|-|day|benchmark-range.sh: unexpected argument 'day'
benchmark-mqtt.sh|-|4|benchmark-mqtt.sh: SECONDS must be a whole number from 5 to 3600, not '4'
benchmark-mqtt.sh|-|60 1|benchmark-mqtt.sh: unexpected argument '1'
benchmark-mqtt.sh|MQTT_FLEET=501|60|benchmark-mqtt.sh: MQTT_FLEET must be a whole number from 1 to 500, not '501'
benchmark-mqtt.sh|MQTT_LINES=1e3|-|benchmark-mqtt.sh: MQTT_LINES must be a whole number from 10 to 100000, not '1e3'
debug-qemu.sh|-|-|debug-qemu.sh: no image given
debug-qemu.sh|-|--serve 80 x.elf|debug-qemu.sh: PORT must be a whole number from 1024 to 65535, not '80'
debug-qemu.sh|-|--serve 1234 x.elf -batch|debug-qemu.sh: unexpected argument '-batch'
debug-qemu.sh|-|--gdb x.elf|debug-qemu.sh: unknown option '--gdb'
demo.sh|-|now|demo.sh: unexpected argument 'now'
demo.sh|DEMO_CYCLES=0x10|-|demo.sh: DEMO_CYCLES must be a whole number from 1 to 10000, not '0x10'
demo-firmware.sh|-|-1|demo-firmware.sh: CYCLES must be a whole number from 1 to 100000, not '-1'
demo-firmware.sh|-|100001|demo-firmware.sh: CYCLES must be a whole number from 1 to 100000, not '100001'
fuzz-long.sh|-|1.5|fuzz-long.sh: SECONDS must be a whole number from 1 to 604800, not '1.5'
fuzz-long.sh|FUZZ_JOBS=65|60|fuzz-long.sh: FUZZ_JOBS must be a whole number from 1 to 64, not '65'
sigint-storm.sh|-|0|sigint-storm.sh: N must be a whole number from 1 to 100000, not '0'
sigint-storm.sh|STORM_JOBS=many|10|sigint-storm.sh: STORM_JOBS must be a whole number from 1 to 256, not 'many'
sigint-storm.sh|STORM_SEED=4294967296|10|sigint-storm.sh: STORM_SEED must be a whole number from 0 to 4294967295, not '4294967296'
soak-board.sh|-|ten|soak-board.sh: CYCLES must be a whole number from 1 to 10000000, not 'ten'
soak-board.sh|-|10 1 x|soak-board.sh: SEED must be a whole number from 0 to 4294967295, not 'x'
soak-board.sh|SOAK_TIMEOUT=0|10|soak-board.sh: SOAK_TIMEOUT must be a whole number from 1 to 86400, not '0'
soak-luxmon.sh|-|86401|soak-luxmon.sh: SECONDS must be a whole number from 1 to 86400, not '86401'
soak-luxmon.sh|-|5 6|soak-luxmon.sh: unexpected argument '6'
soak-luxmon.sh|SOAK_SEED=-1|5|soak-luxmon.sh: SOAK_SEED must be a whole number from 0 to 4294967295, not '-1'
soak-luxmon.sh|-|''|soak-luxmon.sh: SECONDS must be a whole number from 1 to 86400, not ''
TABLE
)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
n=0
while IFS='|' read -r script env args want; do
  n=$((n + 1))
  envs=()
  [ "$env" = - ] || envs=("$env")
  argv=()
  if [ "$args" != - ]; then
    # One argument with a leading space stays one argument; others split at spaces.
    if [ "$args" = "''" ]; then argv=("")
    elif [ "${args# }" != "$args" ]; then argv=("$args")
    else read -ra argv <<<"$args"; fi
  fi
  status=0
  env "${envs[@]}" timeout 20 "$scripts/$script" "${argv[@]}" >"$out/stdout" 2>"$out/stderr" </dev/null || status=$?
  first=$(sed -n 1p "$out/stderr")
  second=$(sed -n 2p "$out/stderr")
  lines=$(wc -l <"$out/stderr")
  what="$script ${env/#-/} [${argv[*]}]"
  if [ "$status" -eq 2 ] && [ "$first" = "$want" ] && [ "${second#usage: }" != "$second" ] &&
     [ "$lines" -eq 2 ] && [ ! -s "$out/stdout" ]; then
    echo "ok   $what"
  else
    echo "FAIL $what: status $status, stderr:"
    sed 's/^/       /' "$out/stderr"
    [ -s "$out/stdout" ] && { echo "     stdout:"; sed 's/^/       /' "$out/stdout"; }
    fail=1
  fi
done <<<"$cases"

# Every script in the folder has its cases (setup.sh and test.sh take none).
for s in "$scripts"/*.sh; do
  name=$(basename "$s")
  case $name in setup.sh | test.sh) continue ;; esac
  grep -q "^$name|" <<<"$cases" || { echo "FAIL $name has no bad-argument case"; fail=1; }
done
echo "$n cases"
exit $fail
