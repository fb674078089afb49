#!/usr/bin/env bash
# What luxmon.service costs the journal when it runs around the clock: the
# unit as packaged, under the real systemd and journald of the service
# tests' Debian 12 container (tests/service/container.sh), luxmon on the
# bench library in demo light. Counts the journal entries luxmon makes and
# the bytes they take in the journal file, and scales both to a day at one
# reading each 0.33 s. Prints figures; asserts nothing.
#
# usage: scripts/benchmark-journal.sh [SECONDS]   (how long the unit runs, 10 to 3600, default 120)
# Environment: BUILD_DIR (default build/default), which holds the luxmon
# package (ctest -R host_deb_package makes it) and the bench library.
# Needs root and systemd-nspawn, as the service tests do (status 77 without).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/args.sh
script_usage "usage: scripts/benchmark-journal.sh [SECONDS]   (env: BUILD_DIR)"

if [ "${1:-}" != --in-container ]; then
  count_arg seconds SECONDS 120 10 3600 "$@"
  build=${BUILD_DIR:-build/default}
  debs=("$build"/tests/cross/deb/luxmon_*.deb)
  kernel=$build/sim/linux/libluxbench_kernel.so
  [ -f "${debs[0]}" ] || { echo "$script_name: no luxmon package in $build/tests/cross/deb (ctest -R host_deb_package)" >&2; exit 1; }
  [ -f "$kernel" ] || { echo "$script_name: $kernel is not built" >&2; exit 1; }
  LUXMON_CONTAINER_RUN_TIMEOUT=$(( seconds + 300 )) exec tests/service/container.sh run \
    --deb "${debs[0]}" --bind-ro "$kernel:/usr/local/lib/luxbench/libluxbench_kernel.so" \
    -- "$0" --in-container "$seconds"
fi
seconds=$2
inside() { "$CT_EXEC" "$@"; }
make_work benchmark-journal

# The bytes a journal file holds: up to the end of its last object (the file
# itself grows in steps of megabytes ahead of them). Header fields at their
# offsets in journald's file format: tail_object_offset at 136, n_entries at
# 152; an object's size 8 bytes into it.
used_bytes() { # copy of the file
  local tail size
  tail=$(od -An -t u8 -j 136 -N 8 "$1" | tr -d ' ')
  size=$(od -An -t u8 -j $(( tail + 8 )) -N 8 "$1" | tr -d ' ')
  echo $(( tail + (size + 7) / 8 * 8 ))
}
entries_in() { od -An -t u8 -j 152 -N 8 "$1" | tr -d ' '; }
active_file() {
  inside journalctl --header 2>/dev/null | sed -n 's/^File path: \(.*\/system\.journal\)$/\1/p' | head -n 1
}

inside sh -c 'mkdir -p /etc/systemd/system/luxmon.service.d && cat > /etc/systemd/system/luxmon.service.d/bench.conf' <<'EOF2'
[Service]
Environment=LD_PRELOAD=/usr/local/lib/luxbench/libluxbench_kernel.so
Environment=LUXBENCH_SCENARIO=demo
EOF2
inside systemctl daemon-reload
# A fresh file, so what it holds at the end is this run's.
inside journalctl --rotate >/dev/null 2>&1
inside journalctl --flush >/dev/null 2>&1 || true
file=$(active_file)
[ -n "$file" ] || { echo "$script_name: no system.journal in the container" >&2; exit 1; }
inside journalctl --sync
inside cat "$file" > "$work/before"
inside systemctl start luxmon.service
sleep "$seconds"
inside systemctl stop luxmon.service
inside journalctl --sync
inside cat "$file" > "$work/after"
inside journalctl -a --no-pager -o short-unix _SYSTEMD_UNIT=luxmon.service > "$work/luxmon"

storage=volatile
case $file in /var/*) storage=persistent ;; esac
entries=$(grep -c '^[0-9]' "$work/luxmon" || true)
cycles=$(grep -c 'Lux = ' "$work/luxmon" || true)
span=$(awk '/Lux = / { t = $1; if (first == "") first = t } END { print (t - first) + 0 }' "$work/luxmon")
# Entries a reading makes once it runs: those from the first reading up to
# the last, without the start-up lines and the farewell.
steady=$(awk '/Lux = / { if (first) n += k; k = 0; first = 1 } { k++ } END { print n + 0 }' "$work/luxmon")
# What the entries are: the message after "<time> <host> <identifier>[<pid>]: ".
kinds=$(sed -E 's/^[0-9.]+ [^ ]+ [^ ]+: ?//' "$work/luxmon" | tr -d '\r' | awk '
  /^INT / { i++; next } /Lux = / { l++; next } /^$/ { e++; next } { o++; if (!(($0) in seen)) { seen[$0] = 1; ex = ex (ex == "" ? "" : "; ") $0 } }
  END { printf "%d INT lines, %d readings, %d empty lines, %d others", i, l, e, o; if (o) printf " (%s)", substr(ex, 1, 200) }')
b0=$(used_bytes "$work/before") b1=$(used_bytes "$work/after")
e0=$(entries_in "$work/before") e1=$(entries_in "$work/after")
echo "luxmon's entries: $kinds"
echo "journald of Debian 12 ($(inside journalctl --version | head -n 1)), $storage journal $file"
awk -v s="$seconds" -v n="$entries" -v c="$cycles" -v span="$span" -v steady="$steady" -v db=$(( b1 - b0 )) -v de=$(( e1 - e0 )) 'BEGIN {
  if (c < 2 || de == 0) { print "  too few readings to measure"; exit }
  period = span / (c - 1)
  per_cycle = steady / (c - 1)
  per_entry = db / de
  day = 86400 / 0.33
  printf "  %d s of luxmon.service: %d readings (one each %.3f s), %d entries of luxmon, %.2f a reading after the start\n", s, c, period, n, per_cycle
  printf "  journal file: %d entries and %d bytes more, %.0f bytes an entry\n", de, db, per_entry
  printf "  a day at one reading each 0.33 s: %.0f readings, %.0f entries, %.0f MB\n", day, day * per_cycle, day * per_cycle * per_entry / 1e6
}'
