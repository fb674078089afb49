#!/usr/bin/env bash
# Soak: luxmon on the Linux bench for SECONDS (default 180) under a random
# light scenario (random:<seed>: the window crossed both ways, darkness,
# blinding light, the sensor dropping off the bus and coming back) and random
# faults on top: a stretch of failing transfers (EIO), a stretch of
# unanswered ones (ENXIO), a stretch in which the sensor vanishes, and a
# slower bus throughout. Then SIGINT.
#
# The console is a terminal, so every line arrives as it is printed. A
# watchdog fails the run when nothing arrives for 5 s, and the console is
# checked while it grows. At the end: exit status 0, the farewell once and
# last, every cycle well formed, whole lines before the farewell, nothing
# left open on the bus, no bus traffic after the signal.
#
# usage: scripts/soak-luxmon.sh [SECONDS]     (1 to 86400, default 180)
#   SOAK_SEED  seed of the scenario and the faults, 0 to 4294967295
#              (default: from the clock)
#   BUILD_DIR  the host build (default: build/default; built if missing)
#   SOAK_KEEP  keep the work directory (console, trace) even on success;
#              a failed run always keeps it
# Exit status: 0 ok, 1 a rule broken, 2 bad usage or a missing tool.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. "$root/scripts/lib/args.sh"
script_usage "usage: scripts/soak-luxmon.sh [SECONDS]   (env: SOAK_SEED, BUILD_DIR, SOAK_KEEP)"

count_arg duration SECONDS 180 1 86400 "$@"
env_count seed SOAK_SEED "$(date +%s)" 0 4294967295
build=${BUILD_DIR:-$root/build/default}
quiet_limit=5
. "$root/scripts/lib/luxmon-runs.sh"
prepare_luxmon_runs soak-luxmon

RANDOM=$(( seed % 32768 ))
: $RANDOM $RANDOM $RANDOM
# A window of LEN_MIN..LEN_MAX ms somewhere in the run, as FROMms-TOms.
window() {
  local min=$1 max=$2 len from span
  len=$(( min + (RANDOM * 32768 + RANDOM) % (max - min + 1) ))
  span=$(( duration * 1000 - len - 4000 ))
  (( span < 1 )) && span=1
  from=$(( 2000 + (RANDOM * 32768 + RANDOM) % span ))
  echo "${from}ms-$(( from + len ))ms"
}
scenario="random:$seed"
eio=$(window 1000 8000)
enxio=$(window 1000 5000)
vanish=$(window 2000 10000)
delay=$(( RANDOM % 3001 ))
faults="eio@$eio,enxio@$enxio,vanish@$vanish,delay=$delay"

echo "soak-luxmon: $duration s, seed $seed, work $work"
echo "  scenario $scenario"
echo "  faults   EIO during $eio, ENXIO during $enxio, sensor gone during $vanish,"
echo "           every transfer $delay us slower"

bench=("$build/sim/linux/luxbench" --trace "$work/trace" --fault "$faults" "$scenario"
       -- "$build/linux/luxmon")
cmd="stty -opost; echo \$\$ >$(printf %q "$work/pid"); exec $(printf '%q ' "${bench[@]}")"
# SIGINT at its default action in the program, as when started from a shell.
( trap - INT; exec script -qfec "$cmd" "$work/console" </dev/null >/dev/null 2>&1 ) &
spid=$!
luxpid=
# However the script ends, luxmon and script(1) do not outlive it.
stop_runs() {
  [ -n "$luxpid" ] && kill -KILL "$luxpid" 2>/dev/null
  [ -n "$spid" ] && kill -KILL "$spid" 2>/dev/null
  return 0
}
cleanup_hooks+=(stop_runs)

fail() {
  echo "outcome: FAILED: $*"
  keep_work=1
  echo "files kept: $work"
  exit 1
}

start=$(date +%s.%N)
elapsed() { awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }
last_size=-1
last_change=$SECONDS
next_check=$(( SECONDS + 5 ))
while :; do
  [ -z "$luxpid" ] && [ -s "$work/pid" ] && luxpid=$(cat "$work/pid")
  kill -0 "$spid" 2>/dev/null || { wait "$spid" && st=0 || st=$?; fail "luxmon ended by itself after $(elapsed) s (status $st)"; }
  size=$(stat -c %s "$work/console" 2>/dev/null || echo 0)
  if [ "$size" != "$last_size" ]; then
    last_size=$size
    last_change=$SECONDS
  elif (( SECONDS - last_change >= quiet_limit )); then
    fail "hang: no console output for ${quiet_limit} s at $(elapsed) s"
  fi
  if (( SECONDS >= next_check )); then
    next_check=$(( SECONDS + 5 ))
    res=$("$check" running --typescript "$work/console") || fail "console at $(elapsed) s: $res"
  fi
  if awk -v a="$start" -v b="$(date +%s.%N)" -v d="$duration" 'BEGIN { exit !(b - a >= d) }'; then
    break
  fi
  sleep 0.25
done

[ -n "$luxpid" ] || fail "never saw luxmon's process id"
kill -INT "$luxpid"
deadline=$(( SECONDS + 5 ))
while kill -0 "$spid" 2>/dev/null; do
  (( SECONDS > deadline )) && fail "hang: no exit within 5 s of SIGINT"
  sleep 0.1
done
status=0
wait "$spid" || status=$?
spid= luxpid=
ran=$(elapsed)

console=$("$check" console --whole --typescript "$work/console") || true
trace=$("$check" trace "$work/trace") || true

fig() { # fig KEY TEXT
  local k=$1 t=$2
  t=" $t "
  t=${t#* "$k"=}
  echo "${t%% *}"
}
transfers=$(grep -c '^\[[ 0-9.]*\] [WR] ' "$work/trace" || true)
echo
echo "ran $ran s"
echo "cycles: $(fig cycles "$console")  (INT 0: $(fig int0 "$console"), INT 1: $(fig int1 "$console"), overflow: $(fig overflow "$console"), lux $(fig lux_min "$console")..$(fig lux_max "$console"))"
echo "bus transfers: $transfers, of them injected failures: EIO $(fig eio "$trace"), ENXIO $(fig enxio "$trace"); unanswered (sensor gone): $(fig nack "$trace")"
echo "exit status on SIGINT: $status"
[ "$status" -eq 0 ] || fail "exit status $status"
[ "${console%% *}" = ok ] || fail "console: $console"
[ "${trace%% *}" = ok ] || fail "trace: $trace"
echo "outcome: ok (no crash, no hang, every cycle well formed, orderly exit)"
if [ -n "${SOAK_KEEP:-}" ]; then
  keep_work=1
  echo "files: $work"
fi
