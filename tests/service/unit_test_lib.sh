# What the tests of the packaged units under systemd share; sourced by each
# after `set -euo pipefail`. They run inside container.sh's "run", which
# gives CT_EXEC, one file that runs a command inside the container.

# Where each test binds the bench library into the container.
lib_in_ct=/usr/local/lib/luxbench/libluxbench_kernel.so

fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }

inside() { "$CT_EXEC" "$@"; }

# The unit's process PID runs as a user of its own, not root, in the i2c and
# gpio groups the package made; WHAT names it in a failure. Leaves the
# process's uid and groups in unit_uid and unit_groups.
check_unit_identity() {
  local what=$1 pid=$2 status g gid
  status=$(inside cat "/proc/$pid/status")
  unit_uid=$(awk '$1 == "Uid:" { print $2 }' <<<"$status")
  unit_groups=$(awk '$1 == "Groups:" { $1 = ""; print }' <<<"$status")
  [ -n "$unit_uid" ] && [ "$unit_uid" -ne 0 ] || fail "$what runs as uid '$unit_uid'"
  for g in i2c gpio; do
    gid=$(inside getent group "$g" | cut -d: -f3)
    [ -n "$gid" ] || fail "no group $g in the container after installing"
    [[ " $unit_groups " == *" $gid "* ]] || fail "$what (groups$unit_groups) is not in $g ($gid)"
  done
}
