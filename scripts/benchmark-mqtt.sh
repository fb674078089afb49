#!/usr/bin/env bash
# Benchmark of luxmon-mqtt on a real Mosquitto on 127.0.0.1. Prints figures;
# asserts nothing.
#
#   CPU time per reading  of the bridge, beside luxmon's own (on luxbench) in
#   and peak RSS          the same run (goal: under 10 % of luxmon's CPU, at
#                         most 3 MiB RSS)
#   CPU beside            the bridge's CPU time per reading (--interval 0: a
#   mosquitto_pub -l      state each) against that of mosquitto_pub -l
#                         publishing the same states (QoS 1, retained) from
#                         the same paced stream, side by side (goal: the
#                         bridge below mosquitto_pub); and the bridge as
#                         installed (--interval 60) on the same stream
#   queue memory          RSS per reading queued while the broker is away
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
# 100000, default 1000), MQTT_PACED (readings of the run beside
# mosquitto_pub, 10 to 100000, default 200), MQTT_PACE_MS (their spacing,
# 1 to 1000 ms, default 100), MQTT_QUEUED (readings queued for the memory
# figure, 1000 to 1000000, default 40000).
# Every run is bounded in time; the broker and every process started here
# are stopped and the work folder removed however the script ends.
# Exit status: 0 figures printed, 2 bad usage, other: a step failed.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/args.sh
. scripts/lib/broker.sh
script_usage "usage: scripts/benchmark-mqtt.sh [SECONDS]   (env: BUILD_DIR, MQTT_FLEET, MQTT_CYCLES, MQTT_LINES, MQTT_PACED, MQTT_PACE_MS, MQTT_QUEUED)"

count_arg seconds SECONDS 60 5 3600 "$@"
env_count fleet MQTT_FLEET 200 1 500
env_count cycles MQTT_CYCLES 200 10 5000
env_count lines MQTT_LINES 1000 10 100000
env_count paced MQTT_PACED 200 10 100000
env_count pace_ms MQTT_PACE_MS 100 1 1000
env_count queued MQTT_QUEUED 40000 1000 1000000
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

# --- 1b. CPU beside mosquitto_pub -l ----------------------------------------
# One writer feeds all at once, one reading every MQTT_PACE_MS: the bridges
# their console cycle on --stdin, mosquitto_pub -l the state line the bridge
# would publish for it, at the bridge's QoS and retained flag. CPU time is
# each process's scheduler run time (all its threads, to the nanosecond)
# from its first reading to its last, so start-up and farewell stay out.
echo
echo "1b. CPU per reading beside mosquitto_pub -l: $paced readings, one every $pace_ms ms"
mkfifo "$work/to_bridge" "$work/to_pub" "$work/to_installed"
"$bridge" --host 127.0.0.1 --port "$port" --id cmp --interval 0 --stdin <"$work/to_bridge" 2>"$work/cmp.err" &
cmp_bridge=$!
bounded_pids+=("$cmp_bridge")
"$bridge" --host 127.0.0.1 --port "$port" --id cmp60 --interval 60 --stdin <"$work/to_installed" 2>>"$work/cmp.err" &
cmp_installed=$!
bounded_pids+=("$cmp_installed")
mosquitto_pub -h 127.0.0.1 -p "$port" -q 1 -r -t luxmon/pub/state -l <"$work/to_pub" 2>>"$work/cmp.err" &
cmp_pub=$!
bounded_pids+=("$cmp_pub")
run_ns() { # pid: the run time of all its threads so far
  local f t s=0
  for f in /proc/"$1"/task/*/schedstat; do read -r t _ <"$f" && s=$(( s + t )); done
  echo "$s"
}
pace_s=$(awk -v ms="$pace_ms" 'BEGIN { printf "%.3f", ms / 1000 }')
exec 3>"$work/to_bridge" 4>"$work/to_pub" 6>"$work/to_installed"
reading() {
  printf 'INT 0\r\nLux = %d\r\n\r\n' "$1" >&3
  printf '{"illuminance":%d,"int":0,"time":"%(%Y-%m-%dT%H:%M:%S)T.000Z"}\n' "$1" -1 >&4
  # Light that changes by less than --change: one state an interval.
  printf 'INT 0\r\nLux = %d\r\n\r\n' $(( 1000 + $1 % 10 )) >&6
}
printf 'ID = 0x50 \r\n' >&3
printf 'ID = 0x50 \r\n' >&6
reading 0
sleep 1
b0=$(run_ns "$cmp_bridge")
p0=$(run_ns "$cmp_pub")
i0=$(run_ns "$cmp_installed")
for i in $(seq 1 "$paced"); do
  reading "$i"
  sleep "$pace_s"
done
b1=$(run_ns "$cmp_bridge")
p1=$(run_ns "$cmp_pub")
i1=$(run_ns "$cmp_installed")
exec 3>&- 4>&- 6>&-
deadline=$(( SECONDS + 30 ))
for p in "$cmp_bridge" "$cmp_pub" "$cmp_installed"; do
  while kill -0 "$p" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
  kill "$p" 2>/dev/null || true
  wait "$p" 2>/dev/null || true
done
awk -v b=$(( b1 - b0 )) -v p=$(( p1 - p0 )) -v i=$(( i1 - i0 )) -v n="$paced" 'BEGIN {
  printf "  bridge --interval 0:   %7.1f us CPU per reading (a state each)\n", b / n / 1000
  printf "  mosquitto_pub -l:      %7.1f us CPU per reading (a message each)\n", p / n / 1000
  printf "  bridge / mosquitto_pub CPU: %.2f (goal < 1)\n", (p > 0 ? b / p : 0)
  printf "  bridge --interval 60:  %7.1f us CPU per reading (as installed; %.2f of mosquitto_pub)\n", i / n / 1000, (p > 0 ? i / p : 0)
}'

# --- 1c. memory per queued reading -------------------------------------------
# The broker away (a port nothing listens on): MQTT_QUEUED readings go in on
# --stdin and wait. RSS before the first and with all of them queued.
echo
echo "1c. Memory per queued reading: $queued readings queued, the broker away"
away_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkfifo "$work/to_queue"
"$bridge" --host 127.0.0.1 --port "$away_port" --id mem --interval 0 --stdin --queue-size "$queued" \
  <"$work/to_queue" 2>"$work/mem.err" &
mem_bridge=$!
bounded_pids+=("$mem_bridge")
exec 5>"$work/to_queue"
rss_of() { awk '$1 == "VmRSS:" { print $2 }' "/proc/$1/status"; }
printf 'ID = 0x50 \r\nINT 0\r\nLux = 1\r\n\r\n' >&5
# The first reading is in: the bridge has set up everything it needs.
for i in $(seq 1 100); do grep -q 'not reachable' "$work/mem.err" 2>/dev/null && break; sleep 0.05; done
rss_empty=$(rss_of "$mem_bridge")
awk -v n="$queued" 'BEGIN { for (i = 2; i <= n; i++) printf "INT 0\r\nLux = %d\r\n\r\n", i }' >&5
# Queued once the bridge has read all of it: nothing left in the FIFO.
python3 -c 'import array, fcntl, termios, time
for _ in range(400):
    left = array.array("i", [0])
    fcntl.ioctl(5, termios.FIONREAD, left)
    if left[0] == 0:
        break
    time.sleep(0.05)' 5>&5
sleep 0.5
rss_full=$(rss_of "$mem_bridge")
exec 5>&-
kill -TERM "$mem_bridge" 2>/dev/null || true
wait "$mem_bridge" 2>/dev/null || true
awk -v a="$rss_empty" -v b="$rss_full" -v n="$queued" 'BEGIN {
  printf "  RSS %.2f MiB with one reading, %.2f MiB with %d queued: %.1f bytes per queued reading\n", a / 1024, b / 1024, n, (b - a) * 1024 / (n - 1)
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
# Files that name a count (grep -c prints no file name for a lone file).
reporting=$( { grep -l 'readings;' "$work"/fleet/*.err || true; } | wc -l)
awk -v m="$made" -v d="$delivered" -v lost="$lost" -v bad="$status_bad" -v r="$reporting" -v f="$fleet" -v s="$seconds" 'BEGIN {
  printf "  readings made %d (%.1f per second), delivered %d, counted undelivered by the bridges %d\n", m, m / s, d, lost
  printf "  delivered / made = %s (goal exactly 1)\n", (m > 0 ? sprintf("%.6f", d / m) : "n/a")
  printf "  bridges that reported their count: %d of %d; ended with a status other than 0: %d\n", r, f, bad
}'
