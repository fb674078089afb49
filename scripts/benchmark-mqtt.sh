#!/usr/bin/env bash
# Benchmark of luxmon-mqtt on a real Mosquitto on 127.0.0.1. Prints figures;
# asserts nothing.
#
#   CPU time per reading  of the bridge, beside luxmon's own (on luxbench) in
#   and peak RSS          the same run (goal: under 10 % of luxmon's CPU, at
#                         most 3 MiB RSS)
#   console to broker     from a console line written to the bridge
#                         (--stdin) to its state arriving at a subscriber:
#                         median and 99th percentile
#   fleet                 FLEET bridges, each with luxmon on luxbench, on one
#                         broker for SECONDS, one state per reading
#                         (--interval 0): readings delivered / readings made
#                         (goal: exactly 1)
#
# usage: scripts/benchmark-mqtt.sh [SECONDS]    (fleet run, 5 to 3600, default 60)
# Environment: BUILD_DIR (default build/default, built here), MQTT_FLEET
# (bridges in the fleet, 1 to 500, default 200), MQTT_CYCLES (cycles of the
# CPU run, 10 to 5000, default 200), MQTT_LINES (readings timed, 10 to
# 100000, default 1000).
# Every run is bounded in time; the broker and every process started here
# are stopped and the work folder removed however the script ends.
# Exit status: 0 figures printed, 2 bad usage, other: a step failed.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/args.sh
. scripts/lib/broker.sh
script_usage "usage: scripts/benchmark-mqtt.sh [SECONDS]   (env: BUILD_DIR, MQTT_FLEET, MQTT_CYCLES, MQTT_LINES)"

count_arg seconds SECONDS 60 5 3600 "$@"
env_count fleet MQTT_FLEET 200 1 500
env_count cycles MQTT_CYCLES 200 10 5000
env_count lines MQTT_LINES 1000 10 100000
build=${BUILD_DIR:-build/default}
if [ -z "${BUILD_DIR:-}" ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default >/dev/null
fi
bridge=$build/bridge/luxmon-mqtt
luxbench=$build/sim/linux/luxbench
luxmon=$build/linux/luxmon
rusage=$build/sim/linux/luxbench_rusage
for f in "$bridge" "$luxbench" "$luxmon" "$rusage"; do
  [ -x "$f" ] || { echo "benchmark-mqtt.sh: $f is not built" >&2; exit 1; }
done
command -v mosquitto_sub >/dev/null || { echo "benchmark-mqtt.sh: mosquitto_sub is missing (scripts/setup.sh)" >&2; exit 1; }

make_work benchmark-mqtt
# However the script ends: the bridges stopped first (they still publish
# "offline"), bounded, then the broker.
pids=()
stop_all() {
  local p deadline=$(( SECONDS + 15 ))
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do
    while kill -0 "$p" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
    kill -KILL "$p" 2>/dev/null || true
  done
  broker_stop
}
cleanup_hooks+=(stop_all)
broker_start "$work"
port=$broker_port
echo "broker: mosquitto $(mosquitto -h 2>/dev/null | sed -n 's/^mosquitto version \([^ ]*\).*/\1/p') on 127.0.0.1:$port"

# A subscriber in the background, bounded, stopped with the script.
subscribe() { # out seconds topic...
  local out=$1 limit=$2
  shift 2
  local args=() t
  for t in "$@"; do args+=(-t "$t"); done
  timeout -k 5 "$limit" mosquitto_sub -h 127.0.0.1 -p "$port" -q 1 "${args[@]}" -F '%U %t %p' >"$out" 2>/dev/null &
  bounded_pids+=("$!")
  sub_pid=$!
  # Subscribed once it sees a retained message of its own.
  local i
  mosquitto_pub -h 127.0.0.1 -p "$port" -t "bench/ready/$sub_pid" -r -m x
  for i in $(seq 1 100); do grep -q "bench/ready/$sub_pid" "$out" 2>/dev/null && break; sleep 0.05; done
}
us() { awk '{ print $1 + $2 }' "$1"; }

# --- 1. CPU and RSS, the bridge beside luxmon -------------------------------
# rusage around the bridge counts the bridge and what it reaped (luxmon,
# under an inner rusage that counts luxmon alone); the difference is the
# bridge's own. Its RSS is read from /proc while it runs.
echo
echo "1. CPU time and RSS over $cycles cycles (luxmon on luxbench, demo light)"
subscribe "$work/cpu.sub" $(( cycles + 120 )) 'bench/ready/#' 'luxmon/cpu/state'
"$rusage" "$work/total" "$bridge" --host 127.0.0.1 --port "$port" --id cpu -- \
  "$rusage" "$work/luxmon" "$luxbench" --cycles "$cycles" demo -- "$luxmon" 2>"$work/cpu.err" &
outer=$!
bounded_pids+=("$outer")
hwm=0
private=0
deadline=$(( SECONDS + cycles + 90 ))
while kill -0 "$outer" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
  for p in $(ps -o pid= --ppid "$outer" 2>/dev/null); do
    h=$(awk '$1 == "VmHWM:" { print $2 }' "/proc/$p/status" 2>/dev/null || true)
    [ -n "$h" ] && [ "$h" -gt "$hwm" ] && hwm=$h
    v=$(awk '$1 ~ /^Private_(Clean|Dirty):$/ { s += $2 } END { print s + 0 }' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    [ "$v" -gt "$private" ] && private=$v
  done
  sleep 0.2
done
kill "$outer" 2>/dev/null || true
wait "$outer" || true
sleep 0.5
kill "$sub_pid" 2>/dev/null || true
readings=$(sed -n 's/^luxmon-mqtt: \([0-9]*\) readings.*/\1/p' "$work/cpu.err" | tail -n 1)
delivered=$(grep -c ' luxmon/cpu/state ' "$work/cpu.sub" || true)
read -r t_user t_sys _ _ _ <"$work/total"
read -r l_user l_sys l_rss _ _ <"$work/luxmon"
b_us=$(( t_user + t_sys - l_user - l_sys ))
l_us=$(( l_user + l_sys ))
awk -v b="$b_us" -v l="$l_us" -v n="${readings:-0}" -v d="$delivered" -v hwm="$hwm" -v priv="$private" -v lrss="$l_rss" 'BEGIN {
  if (n == 0) { print "  no readings counted"; exit }
  printf "  readings: %d made, %d at the subscriber\n", n, d
  printf "  bridge:   %8.1f us CPU per reading, peak RSS %5.2f MiB (%.2f MiB of it private)\n", b / n, hwm / 1024, priv / 1024
  printf "  luxmon:   %8.1f us CPU per reading, peak RSS %5.2f MiB (with the bench library)\n", l / n, lrss / 1024
  printf "  bridge CPU / luxmon CPU: %.1f %% (goal < 10 %%); bridge RSS goal <= 3 MiB\n", (l > 0 ? 100 * b / l : 0)
}'

# --- 2. console line to broker ---------------------------------------------
# Readings written by this shell into the bridge's standard input, one every
# 20 ms, each with its number as the lux value; the time of the write
# against the subscriber's time of arrival (one clock, this machine's).
echo
echo "2. Console line to broker, $lines readings through --stdin, one every 20 ms"
subscribe "$work/lat.sub" $(( lines / 20 + 120 )) 'bench/ready/#' 'luxmon/lat/state'
write_console() {
  printf 'ID = 0x50 \r\n'
  for i in $(seq 1 "$lines"); do
    printf 'INT 0\r\n'
    printf 'Lux = %d\r\n\r\n' "$i"
    echo "$i $EPOCHREALTIME" >>"$work/sent"
    sleep 0.02
  done
}
bounded $(( lines / 20 + 90 )) "$bridge" --host 127.0.0.1 --port "$port" --id lat --interval 0 --stdin \
  2>"$work/lat.err" < <(write_console) || true
sleep 1
kill "$sub_pid" 2>/dev/null || true
awk 'NR == FNR { sent[$1] = $2; next }
     $2 == "luxmon/lat/state" && match($0, /"illuminance":[0-9]+/) {
       n = substr($0, RSTART + 14, RLENGTH - 14)
       if (n in sent) print ($1 - sent[n]) * 1000000
     }' "$work/sent" "$work/lat.sub" | sort -n >"$work/latency"
got=$(wc -l <"$work/latency")
if [ "$got" -gt 0 ]; then
  awk -v n="$got" -v want="$lines" '{ v[NR] = $1 } END {
    m = v[int((n + 1) / 2)]; p = v[int(n * 0.99 + 0.999)]; if (p == "") p = v[n]
    printf "  %d of %d readings timed: median %.0f us, p99 %.0f us, max %.0f us\n", n, want, m, p, v[n]
  }' "$work/latency"
else
  echo "  no reading arrived"
fi

# --- 3. the fleet ------------------------------------------------------------
echo
echo "3. Fleet: $fleet bridges, each with luxmon on luxbench, on one broker for $seconds s"
subscribe "$work/fleet.sub" $(( seconds + 180 )) 'bench/ready/#' 'luxmon/+/state'
mkdir -p "$work/fleet"
for i in $(seq 1 "$fleet"); do
  id=$(printf 'fleet%03d' "$i")
  # Not under timeout: that would signal luxmon too, not the bridge alone as
  # systemd does. The bridges are stopped below and, at the latest, by the
  # clean-up.
  "$bridge" --host 127.0.0.1 --port "$port" --id "$id" --interval 0 -- \
    "$luxbench" --cycles 1000000 random:"$i" -- "$luxmon" 2>"$work/fleet/$id.err" >/dev/null &
  pids+=("$!")
  bounded_pids+=("$!")
done
end=$(( SECONDS + seconds ))
while [ $SECONDS -lt $end ]; do sleep 1; done
# The stop systemd sends; each bridge hands luxmon SIGINT and waits up to
# 5 s for its farewell.
for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
deadline=$(( SECONDS + 30 ))
for p in "${pids[@]}"; do
  while kill -0 "$p" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
  kill -KILL "$p" 2>/dev/null || true
done
status_bad=0
for p in "${pids[@]}"; do wait "$p" || status_bad=$(( status_bad + 1 )); done
sleep 2
kill "$sub_pid" 2>/dev/null || true
made=$(cat "$work"/fleet/*.err | sed -n 's/^luxmon-mqtt: \([0-9]*\) readings;.*/\1/p' | awk '{ s += $1 } END { print s + 0 }')
lost=$(cat "$work"/fleet/*.err | sed -n 's/^luxmon-mqtt: \([0-9]*\) readings not delivered.*/\1/p' | awk '{ s += $1 } END { print s + 0 }')
delivered=$(grep -c ' luxmon/fleet[0-9]*/state ' "$work/fleet.sub" || true)
reporting=$(grep -c 'readings;' "$work"/fleet/*.err | awk -F: '$2 > 0' | wc -l)
awk -v m="$made" -v d="$delivered" -v lost="$lost" -v bad="$status_bad" -v r="$reporting" -v f="$fleet" -v s="$seconds" 'BEGIN {
  printf "  readings made %d (%.1f per second), delivered %d, counted undelivered by the bridges %d\n", m, m / s, d, lost
  printf "  delivered / made = %s (goal exactly 1)\n", (m > 0 ? sprintf("%.6f", d / m) : "n/a")
  printf "  bridges that reported their count: %d of %d; ended with a status other than 0: %d\n", r, f, bad
}'
