#!/usr/bin/env bash
# luxmon.service under a real systemd: the host-built package installed in a
# Debian 12 container, the bench library put under the unit by a drop-in
# (the container has no sensor), the unit started, read in the journal and
# stopped. Checks: the unit loads and is not enabled; it runs as a user that
# is not root, in the i2c and gpio groups; every printed line is a journal
# entry of its own, logged in its own cycle; the stop ends in the farewell
# and status 0; without a bus it is restarted up to its start limit, then
# left failed.
#
#   luxmon_unit_test.sh DEB_DIR KERNEL_LIBRARY
# (SYSTEMD_NSPAWN_API_VFS_WRITABLE=1 in the environment gives the container
# a writable /sys, as a Pi has: then the unit's writable GPIO folders are
# checked too.)
# Runs inside container.sh's "run" (see luxmon_container_test in
# ContainerTest.cmake), which gives CT_EXEC; 77: no container can boot here.
set -euo pipefail

here=$(dirname "$(readlink -f "$0")")
cycles_wanted=8
. "$here/unit_test_lib.sh"

if [ "${1:-}" != --in-container ]; then
  deb_dir=$(readlink -f "$1") kernel=$(readlink -f "$2")
  debs=("$deb_dir"/luxmon_*.deb)
  [ -f "${debs[0]}" ] || fail "no luxmon package in $deb_dir"
  [ -f "$kernel" ] || fail "no bench library at $kernel"
  exec "${CONTAINER:-$here/container.sh}" run --deb "${debs[0]}" --bind-ro "$kernel:$lib_in_ct" \
    -- "$0" --in-container
fi
work=$(mktemp -d /tmp/luxmon-unit.XXXXXX)
trap 'rm -rf "$work"' EXIT

unit=/usr/lib/systemd/system/luxmon.service
inside test -f "$unit" || fail "the package put no unit at $unit"
# Loads as systemd reads it, with the program it starts in place. (No man
# page reader in the container: the Documentation= link is not followed.)
inside systemd-analyze verify --man=no "$unit" > "$work/verify" 2>&1 ||
  { cat "$work/verify" >&2; fail "systemd-analyze verify refuses the unit"; }
enabled=$(inside systemctl is-enabled luxmon.service 2>/dev/null || true)
[ "$enabled" = disabled ] || fail "after installing, the unit is '$enabled', not disabled"
if inside test -e /sys/class/gpio; then
  gpio_note="/sys/class/gpio is there"
else
  gpio_note="no /sys/class/gpio in this kernel"
fi

# One run of the unit on the bench: the library plays the kernel's
# /dev/i2c-1 and sysfs GPIO files for luxmon, in demo light, with the
# settings given; started, read in the journal, stopped and checked.
#   run_case NAME "LUXBENCH_...=... ..."
run_case() {
  local name=$1 settings=$2
  inside sh -c 'mkdir -p /etc/systemd/system/luxmon.service.d && cat > /etc/systemd/system/luxmon.service.d/bench.conf' <<EOF
[Service]
Environment=LD_PRELOAD=$lib_in_ct
Environment=LUXBENCH_SCENARIO=demo $settings
EOF
  inside systemctl daemon-reload
  # As the documents say. (Enabled, the unit also stays loaded after its
  # stop, so systemctl show still has its main process's status to give.)
  inside systemctl enable --now luxmon.service 2>/dev/null ||
    { inside journalctl -u luxmon.service --no-pager -a >&2 || true; fail "$name: the unit did not start ($gpio_note)"; }

  local pid n started ran result
  pid=$(inside systemctl show -p MainPID --value luxmon.service)
  [ "${pid:-0}" -gt 0 ] || fail "$name: no main process after start"
  check_unit_identity "$name: luxmon" "$pid"

  # The unit's view of /sys: read-only, but for the GPIO chips' device
  # folder, a mount of its own, writable where /sys itself is (on a Pi; in
  # this container systemd-nspawn gives all of /sys read-only). The missing
  # /sys/class/gpio was skipped, not fatal.
  inside cat "/proc/$pid/mountinfo" > "$work/mounts"
  local sys_opts platform_opts ct_sys_opts
  sys_opts=$(awk '$5 == "/sys" { o = $6 } END { print o }' "$work/mounts")
  platform_opts=$(awk '$5 == "/sys/devices/platform" { o = $6 } END { print o }' "$work/mounts")
  ct_sys_opts=$(inside cat /proc/1/mountinfo | awk '$5 == "/sys" { o = $6 } END { print o }')
  [[ "$sys_opts" == ro,* ]] || fail "$name: /sys is '$sys_opts' under the unit, not read-only"
  [ -n "$platform_opts" ] || fail "$name: /sys/devices/platform is no mount of its own under the unit"
  if [[ "$ct_sys_opts" == rw,* && "$platform_opts" != rw,* ]]; then
    fail "$name: /sys/devices/platform is '$platform_opts' under the unit"
  fi

  # Running until the journal holds the wanted cycles; bounded (20 s).
  started=$(date +%s)
  for _ in $(seq 1 100); do
    n=$(inside journalctl -a --no-pager -o cat _PID="$pid" | grep -c '^Lux = ' || true)
    [ "$n" -ge "$cycles_wanted" ] && break
    sleep 0.2
  done
  ran=$(( $(date +%s) - started ))
  inside systemctl stop luxmon.service
  result=$(inside systemctl show -p ExecMainCode -p ExecMainStatus -p Result luxmon.service)

  inside journalctl -a --no-pager -o short-precise _PID="$pid" > "$work/journal"
  # luxmon's own entries, each as "<seconds.microseconds> <message>".
  inside journalctl -a --no-pager -o short-unix _PID="$pid" > "$work/unix"
  local entries=$work/entries.$name
  tr -d '\r' < "$work/unix" | { grep -E '^[0-9]+\.[0-9]+ ' || true; } |
    sed -E 's/^([0-9]+\.[0-9]+) [^ ]+ [^ :]+: ?/\1 /' > "$entries"

  printf -- '--- %s: journalctl -o short-precise _PID=%s (luxmon.service) ---\n' "$name" "$pid" >&2
  tr -d '\r' < "$work/journal" | sed -n '1,40p' >&2
  printf -- '--- %s: %s; %s\n' "$name" "$gpio_note" "$(echo $result)" >&2

  [ -s "$entries" ] || fail "$name: luxmon wrote nothing to the journal in $ran s of running; after the stop: $(echo $result)"

  # One entry per printed line, in the console's order: the start-up lines,
  # whole cycles of three (INT line, reading, empty line), the farewell's two
  # lines last. journald keeps each line without its trailing blanks and CR,
  # so this is the console's order, not its bytes (transcript-judge checks
  # those on luxbench's consoles). Lines of standard error ("luxmon: ...")
  # share the stream and are set aside.
  local lines=$work/lines.$name
  cut -d' ' -f2- "$entries" | { grep -v '^luxmon: ' || true; } > "$lines"
  awk '
    function bad(why) { printf "entry %d (\"%s\"): %s\n", NR, $0, why; failed = 1; exit 1 }
    NR == 1 { if ($0 != "USE_DEV_LIB") bad("not the first start-up line"); next }
    NR == 2 || NR == 3 { if ($0 != "DEV I2C Device") bad("not the bus line"); next }
    NR == 4 { if ($0 != "ID = 0x50") bad("not the ID line"); next }
    { line[++n] = $0 }
    END {
      if (failed) exit 1
      if (n < 2 || line[n - 1] != "" || line[n] != "Handler:exit") { print "no farewell (an empty line, then Handler:exit) at the end"; exit 1 }
      for (i = 1; i <= n - 2; i++) {
        k = (i - 1) % 3
        if (k == 0 && line[i] !~ /^INT [01]$/) { printf "cycle line %d \"%s\": not the INT line\n", i, line[i]; exit 1 }
        if (k == 1 && line[i] !~ /^Lux = (0|[1-9][0-9]*)$/) { printf "cycle line %d \"%s\": not a reading\n", i, line[i]; exit 1 }
        if (k == 2 && line[i] != "") { printf "cycle line %d \"%s\": not the empty line\n", i, line[i]; exit 1 }
      }
    }' "$lines" || fail "$name: the journal does not hold luxmon's lines one by one"

  # Each reading logged in its own cycle: the lux lines' times rise by at
  # least 100 ms (the shortest integration) from one to the next.
  awk '$2 == "Lux" { if (prev != "" && ($1 - prev) * 1000000 < 100000) { bad = bad sprintf(" %d us", ($1 - prev) * 1000000) } prev = $1; n++ }
       END { if (n < 2) { print "fewer than two readings"; exit 1 } if (bad != "") { print "readings logged together:" bad; exit 1 } }' "$entries" ||
    fail "$name: timestamps not spread cycle by cycle"
  [[ "$result" == *"ExecMainStatus=0"* && "$result" == *"ExecMainCode=1"* ]] ||
    fail "$name: after the stop: $(echo $result) (expected an exit with status 0)"
  printf '%s: uid %s, groups%s; %s readings; %s\n' "$name" "$unit_uid" "$unit_groups" \
    "$(grep -c '^Lux = ' "$lines")" "$(echo $result)"
}

# A Pi 4 on Linux 6.6: the INT line follows the light (demo: 120 lux, in
# the window, then 20 lux, below it).
run_case pi4 "LUXBENCH_GPIO_LAYOUT=pi4"
grep -qx 'INT 0' "$work/lines.pi4" || fail "pi4: the INT line never read high"
grep -qx 'INT 1' "$work/lines.pi4" || fail "pi4: the INT line never read low"
# A kernel without sysfs GPIO under the unit: it runs, says so once, and
# reports the line as INT 1.
run_case nogpio "LUXBENCH_FAULTS=nogpio"
[ "$(grep -c '^INT ' "$work/lines.nogpio")" = "$(grep -cx 'INT 1' "$work/lines.nogpio")" ] ||
  fail "nogpio: an INT line other than INT 1"
n=$(grep -c ' luxmon: INT line' "$work/entries.nogpio" || true)
[ "$n" = 1 ] || fail "nogpio: $n diagnostics about the INT line, expected one"

# No bench and no sensor bus (this container has no /dev/i2c-1): luxmon ends
# at start with status 1; the unit restarts it until the start limit, then
# stays failed. (The drop-in shortens the delay so the test waits seconds,
# not the unit's minute: the limit is what is tested.)
printf '[Service]\nRestartSec=1s\n' |
  inside sh -c 'cat > /etc/systemd/system/luxmon.service.d/bench.conf'
inside systemctl daemon-reload
inside systemctl reset-failed luxmon.service 2>/dev/null || true
inside systemctl start luxmon.service 2>/dev/null || true
state=""
for _ in $(seq 1 150); do
  state=$(inside systemctl show -p ActiveState --value luxmon.service)
  [ "$state" = failed ] && break
  sleep 0.2
done
[ "$state" = failed ] || fail "nobus: the unit is '$state', not failed, after 30 s"
result=$(inside systemctl show -p Result -p NRestarts -p ExecMainStatus luxmon.service)
sleep 3
after=$(inside systemctl show -p ActiveState -p NRestarts luxmon.service)
inside journalctl -u luxmon.service -o cat -a --no-pager > "$work/nobus"
grep -q 'Failed to open i2c device' "$work/nobus" || fail "nobus: luxmon's bus failure is not in the journal"
runs=$(grep -c 'Main process exited, code=exited, status=1/FAILURE' "$work/nobus" || true)
printf 'nobus: %s; %s runs ended with status 1; 3 s later: %s\n' "$(echo $result)" "$runs" "$(echo $after)"
# Five starts in the unit's five minutes: the first and four restarts; the
# fifth restart is refused.
[ "$runs" = 5 ] || fail "nobus: luxmon ran $runs times, expected 5 (the start limit)"
grep -q 'Start request repeated too quickly' "$work/nobus" ||
  fail "nobus: the unit did not stop at its start limit"
[[ "$result" == *"ExecMainStatus=1"* ]] || fail "nobus: $(echo $result) (expected status 1)"
[[ "$after" == *"ActiveState=failed"* && "$after" == *"NRestarts=5"* ]] ||
  fail "nobus: started again after the limit: $(echo $after)"
