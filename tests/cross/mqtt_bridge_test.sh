#!/usr/bin/env bash
# The cross-built luxmon-mqtt under qemu-user, end to end on a real broker:
# Mosquitto runs on this machine's loopback, the bridge and luxmon (on the
# cross-built luxbench) run emulated. Each case checks what a subscriber
# that arrives after the run finds retained (the discovery document,
# the last state, "offline"), and that every reading the bridge counted
# reached a live subscriber as a state of its own, in order.
#
#   mqtt_bridge_test.sh SOURCE_DIR EMULATOR BRIDGE LUXBENCH LUXMON
# EMULATOR is the emulator's command line, its words joined at '|'.
set -euo pipefail

source_dir=$1
IFS='|' read -ra emulator <<<"$2"
bridge=$3 luxbench=$4 luxmon=$5
. "$source_dir/scripts/lib/broker.sh"

work=$(mktemp -d /tmp/mqtt-cross.XXXXXX)
sub_pid=
cleanup() {
  [ -z "$sub_pid" ] || kill "$sub_pid" 2>/dev/null || true
  broker_stop
  rm -rf "$work"
}
trap cleanup EXIT
fail() { printf 'FAIL %s: %s\n' "$case_name" "$*" >&2; exit 1; }

case_name=broker
broker_start "$work" || exit 1
sub() { timeout 10 mosquitto_sub -h 127.0.0.1 -p "$broker_port" "$@"; }

# name | luxbench scenario | cycles | stop | what the last state holds
cases=$(cat <<'TABLE'
demo|demo|8|end|"illuminance":
saturated|saturate|6|end|"saturated":true
stopped|steady|400|term|"illuminance":
TABLE
)
while IFS='|' read -r case_name scenario cycles stop want; do
  id=cross_$case_name
  live=$work/$case_name.live
  # Every message of this monitor as it comes, with its retained flag.
  timeout 300 mosquitto_sub -h 127.0.0.1 -p "$broker_port" -t "luxmon/$id/#" -F '%r %t %p' >"$live" &
  sub_pid=$!
  sleep 0.5
  status=0
  "${emulator[@]}" "$bridge" --host 127.0.0.1 --port "$broker_port" --id "$id" --interval 0 -- \
    "${emulator[@]}" "$luxbench" --cycles "$cycles" "$scenario" -- "$luxmon" \
    >"$work/$case_name.out" 2>"$work/$case_name.err" &
  pid=$!
  if [ "$stop" = term ]; then
    # A few readings through, then the stop systemd sends.
    for _ in $(seq 1 600); do
      [ "$(grep -c " luxmon/$id/state " "$live" || true)" -ge 3 ] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -TERM "$pid" 2>/dev/null || true
  fi
  timeout 240 tail --pid="$pid" -f /dev/null || { kill -KILL "$pid"; fail "the bridge did not end"; }
  wait "$pid" || status=$?
  sleep 0.5
  kill "$sub_pid" 2>/dev/null || true
  wait "$sub_pid" 2>/dev/null || true
  sub_pid=
  [ "$status" -eq 0 ] || { cat "$work/$case_name.err" >&2; fail "status $status"; }

  # The bridge's own count of readings, from its last line.
  made=$(sed -n 's/^luxmon-mqtt: \([0-9]*\) readings.*/\1/p' "$work/$case_name.err" | tail -n 1)
  [ -n "$made" ] && [ "$made" -gt 0 ] || { cat "$work/$case_name.err" >&2; fail "no reading count from the bridge"; }
  got=$(grep -c " luxmon/$id/state " "$live" || true)
  [ "$got" -eq "$made" ] || fail "$made readings made, $got states delivered"
  grep " luxmon/$id/state " "$live" | tail -n 1 | grep -q -- "$want" || fail "the last state lacks $want"
  # A saturated reading is never a number of lux.
  grep " luxmon/$id/state " "$live" | grep '"saturated":true' | grep -q illuminance &&
    fail "a saturated state with an illuminance"
  # States in order: their times never go back.
  grep " luxmon/$id/state " "$live" | sed 's/.*"time":"\([^"]*\)".*/\1/' >"$work/times"
  sort -c "$work/times" || fail "states out of order"
  [ "$(head -n 1 "$live")" = "1 luxmon/$id/status online" ] || [ "$(head -n 1 "$live")" = "0 luxmon/$id/status online" ] ||
    fail "the first message is not online: $(head -n 1 "$live")"
  [ "$(tail -n 1 "$live")" = "0 luxmon/$id/status offline" ] || fail "the last message is not offline: $(tail -n 1 "$live")"

  # A subscriber that comes later finds the device as Home Assistant would.
  sub -t "homeassistant/device/$id/config" -t "luxmon/$id/status" -t "luxmon/$id/state" \
    -F '%r %t %p' -W 2 >"$work/$case_name.retained" 2>/dev/null || true
  for topic in "homeassistant/device/$id/config" "luxmon/$id/state"; do
    grep -q "^1 $topic " "$work/$case_name.retained" || fail "nothing retained on $topic"
  done
  grep -qx "1 luxmon/$id/status offline" "$work/$case_name.retained" || fail "offline is not retained"
  grep "^1 homeassistant/device/$id/config " "$work/$case_name.retained" |
    grep -q '"device_class":"illuminance"' || fail "the device document has no illuminance entity"
  printf '%s: %d readings made, %d delivered, status %d\n' "$case_name" "$made" "$got" "$status"
done <<<"$cases"
