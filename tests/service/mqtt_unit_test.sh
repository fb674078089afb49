#!/usr/bin/env bash
# luxmon-mqtt.service under a real systemd, against a real broker: the
# host-built luxmon and luxmon-mqtt packages installed in a Debian 12
# container, the bench library put under the unit by a drop-in (the
# container has no sensor), the settings in /etc/default/luxmon-mqtt and the
# password in the file the unit loads as its credential.
#
# The container has a network namespace of its own (systemd-nspawn
# --private-network) with only a loopback: this machine's Mosquitto is
# started inside that namespace (nsenter --net), so it listens on the
# container's 127.0.0.1 and the unit reaches it as it would a broker on the
# Pi itself; the broker takes that login and no other.
#
# Checks: the bridge runs as a user that is not root, in the i2c and gpio
# groups, with luxmon --gain auto as its child, and the password is in
# neither's command line nor environment; the broker gets "online", the
# discovery document
# and the readings; starting luxmon.service stops this unit (Conflicts=),
# which ends with "offline" and status 0.
#
#   mqtt_unit_test.sh SOURCE_DIR DEB_DIR KERNEL_LIBRARY
# Runs inside container.sh's "run" (see luxmon_container_test in
# ContainerTest.cmake), which gives CT_EXEC and CT_LEADER; 77: no container
# can boot here.
set -euo pipefail

here=$(dirname "$(readlink -f "$0")")
states_wanted=5
password='pw-only-in-the-credential'

. "$here/unit_test_lib.sh"

if [ "${1:-}" != --in-container ]; then
  source_dir=$(readlink -f "$1") deb_dir=$(readlink -f "$2") kernel=$(readlink -f "$3")
  debs=("$deb_dir"/luxmon_*.deb "$deb_dir"/luxmon-mqtt_*.deb)
  for d in "${debs[@]}"; do [ -f "$d" ] || fail "no package $d"; done
  [ -f "$kernel" ] || fail "no bench library at $kernel"
  # The bridge's library comes from the archive, in a root cached with it.
  exec "${CONTAINER:-$here/container.sh}" run --include libmosquitto1 --deb "${debs[0]}" --deb "${debs[1]}" \
    --bind-ro "$kernel:$lib_in_ct" -- "$0" --in-container "$source_dir"
fi
shift
source_dir=$1
. "$source_dir/scripts/lib/broker.sh"
work=$(mktemp -d /tmp/luxmon-mqtt-unit.XXXXXX)
sub_pid=
cleanup() {
  [ -z "$sub_pid" ] || kill "$sub_pid" 2>/dev/null || true
  broker_stop
  rm -rf "$work"
}
trap cleanup EXIT

# The broker in the container's network namespace, on this machine's files.
mosquitto_passwd -c -b "$work/passwd" luxmon "$password" >/dev/null
broker_wrap=(nsenter --target "$CT_LEADER" --net)
broker_start "$work" "allow_anonymous false" "password_file $work/passwd" || fail "no broker"
in_net() { nsenter --target "$CT_LEADER" --net "$@"; }
# The subscriber started straight from here, not through a function: $! is
# then nsenter, which becomes timeout, which passes a kill on to
# mosquitto_sub. A retained probe on a topic of its own tells when the
# subscription is in place: the broker sends it only then.
probe=luxmon-test/probe
in_net mosquitto_pub -h 127.0.0.1 -p "$broker_port" -u luxmon -P "$password" -t "$probe" -r -m ready ||
  fail "cannot publish the probe"
nsenter --target "$CT_LEADER" --net timeout 300 mosquitto_sub -h 127.0.0.1 -p "$broker_port" -u luxmon \
  -P "$password" -t "$probe" -t 'luxmon/ct/#' -t 'homeassistant/device/ct/config' -F '%r %t %p' \
  >"$work/live" 2>"$work/sub.err" &
sub_pid=$!
for _ in $(seq 1 300); do
  grep -qxF "1 $probe ready" "$work/live" && break
  kill -0 "$sub_pid" 2>/dev/null || break
  sleep 0.1
done
grep -qxF "1 $probe ready" "$work/live" || { cat "$work/sub.err" >&2; fail "the subscription never took"; }

unit=/usr/lib/systemd/system/luxmon-mqtt.service
inside test -f "$unit" || fail "the package put no unit at $unit"
inside systemd-analyze verify --man=no "$unit" >"$work/verify" 2>&1 ||
  { cat "$work/verify" >&2; fail "systemd-analyze verify refuses the unit"; }
enabled=$(inside systemctl is-enabled luxmon-mqtt.service 2>/dev/null || true)
[ "$enabled" = disabled ] || fail "after installing, the unit is '$enabled', not disabled"
mode=$(inside stat -c '%a %U %s' /etc/luxmon-mqtt/password) ||
  fail "the package made no /etc/luxmon-mqtt/password"
[ "$mode" = "600 root 0" ] || fail "/etc/luxmon-mqtt/password is '$mode', not an empty root file of mode 600"

# The admin's steps: the settings, the password.
inside sh -c 'cat > /etc/default/luxmon-mqtt' <<EOF
LUXMON_MQTT_OPTIONS="--host 127.0.0.1 --port $broker_port --username luxmon --id ct"
EOF
printf '%s\n' "$password" | inside sh -c 'cat > /etc/luxmon-mqtt/password'
# The bench under both units that may own the bus.
for u in luxmon luxmon-mqtt; do
  inside sh -c "mkdir -p /etc/systemd/system/$u.service.d && cat > /etc/systemd/system/$u.service.d/bench.conf" <<EOF
[Service]
Environment=LD_PRELOAD=$lib_in_ct
Environment=LUXBENCH_SCENARIO=demo LUXBENCH_GPIO_LAYOUT=pi4
EOF
done
inside systemctl daemon-reload
inside systemctl start luxmon-mqtt.service ||
  { inside journalctl -u luxmon-mqtt.service --no-pager -a >&2 || true; fail "the unit did not start"; }

pid=$(inside systemctl show -p MainPID --value luxmon-mqtt.service)
[ "${pid:-0}" -gt 0 ] || fail "no main process after start"
[ "$(inside cat "/proc/$pid/comm")" = luxmon-mqtt ] || fail "the main process is $(inside cat "/proc/$pid/comm")"
child=""
for _ in $(seq 1 50); do
  child=$(inside sh -c "cat /proc/$pid/task/*/children" | tr -s ' ' '\n' | sed -n 1p)
  [ -n "$child" ] && break
  sleep 0.1
done
[ -n "$child" ] && [ "$(inside cat "/proc/$child/comm")" = luxmon ] || fail "luxmon is not the bridge's child"
luxmon_argv=$(inside cat "/proc/$child/cmdline" | tr '\0' ' ')
[ "$luxmon_argv" = "/usr/bin/luxmon --gain auto " ] || fail "the unit runs '$luxmon_argv', not luxmon --gain auto"
check_unit_identity "the bridge" "$pid"
for p in "$pid" "$child"; do
  if inside cat "/proc/$p/cmdline" "/proc/$p/environ" | tr '\0' '\n' | grep -qF -- "$password"; then
    fail "the password is on the command line or in the environment of process $p"
  fi
done

# Until the broker has the wanted readings; bounded.
for _ in $(seq 1 1500); do
  [ "$(grep -c '^0 luxmon/ct/state ' "$work/live" || true)" -ge "$states_wanted" ] && break
  inside systemctl is-active -q luxmon-mqtt.service || break
  sleep 0.1
done
[ "$(grep -c '^0 luxmon/ct/state ' "$work/live" || true)" -ge "$states_wanted" ] ||
  { inside journalctl -u luxmon-mqtt.service --no-pager -a >&2 || true; cat "$work/live" "$work/sub.err" >&2;
    fail "fewer than $states_wanted readings reached the broker"; }

# Only one of the two may own the bus: starting luxmon stops the bridge.
# is-active answers "deactivating" while the bridge says goodbye to the
# broker: wait for the stop to end, not for it to begin.
inside systemctl start luxmon.service || true
state=
for _ in $(seq 1 200); do
  state=$(inside systemctl is-active luxmon-mqtt.service || true)
  case $state in inactive | failed) break ;; esac
  sleep 0.1
done
inside systemctl stop luxmon.service || true
[ "$state" = inactive ] || fail "luxmon-mqtt.service is '$state' after luxmon.service started"
sleep 0.5
kill "$sub_pid" 2>/dev/null || true
wait "$sub_pid" 2>/dev/null || true
sub_pid=
# What the unit published, without the probe.
grep -vxF "1 $probe ready" "$work/live" >"$work/unit" || true

inside journalctl -u luxmon-mqtt.service -a --no-pager -o short-precise >"$work/journal"
printf -- '--- journal (luxmon-mqtt.service) ---\n' >&2
tail -n 12 "$work/journal" >&2
printf -- '--- broker ---\n' >&2
cut -c1-200 "$work/unit" | sed -n '1,12p' >&2

# The stopped unit is unloaded at once, its exit status with it: the
# manager's own lines in the journal tell how it ended.
grep -q 'luxmon-mqtt.service: Deactivated successfully' "$work/journal" ||
  fail "the unit did not end successfully"
if grep -qE 'luxmon-mqtt.service: (Main process exited|Failed with result)' "$work/journal"; then
  fail "the bridge ended with a failure"
fi
result="stopped with status 0"
[ "$(sed -n 1p "$work/unit")" = "0 luxmon/ct/status online" ] || fail "the first message is not online"
[ "$(tail -n 1 "$work/unit")" = "0 luxmon/ct/status offline" ] || fail "the last message is not offline"
grep -q '^0 homeassistant/device/ct/config {.*"components":' "$work/unit" ||
  fail "no discovery document on homeassistant/device/ct/config"
grep '^0 luxmon/ct/state ' "$work/unit" | grep -qv '"illuminance":' && fail "a demo reading without illuminance"
printf 'luxmon-mqtt.service: uid %s, groups%s; %s readings on the broker; %s\n' "$unit_uid" "$unit_groups" \
  "$(grep -c '^0 luxmon/ct/state ' "$work/unit")" "$(echo $result)"
