#!/usr/bin/env bash
# container.sh itself: however the command ends (done, failed, hung past
# its time limit), the status comes back and the container is gone.
#   container_test.sh   (CONTAINER: the script under test)
set -euo pipefail

container=${CONTAINER:?CONTAINER names container.sh}
work=$(mktemp -d /tmp/luxmon-ct-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }

# NAME  RUN_TIMEOUT  STATUS  COMMAND (run on the host, with CT_EXEC)
cases=(
  'done      60  0    "$CT_EXEC" test -x /usr/lib/systemd/systemd'
  'failed    60  3    "$CT_EXEC" sh -c "exit 3"'
  'hung      3   124  sleep 30'
)
for row in "${cases[@]}"; do
  read -r name limit want command <<< "$row"
  rm -f "$work/leader"
  status=0
  LUXMON_CONTAINER_RUN_TIMEOUT=$limit "$container" run -- \
    sh -c 'echo "$CT_LEADER" > "$1"; shift; eval "$*"' sh "$work/leader" "$command" || status=$?
  [ "$status" = 77 ] && exit 77
  [ "$status" = "$want" ] || fail "$name: status $status, expected $want"
  leader=$(cat "$work/leader" 2>/dev/null) || fail "$name: the command never ran"
  # Power-off is over when container.sh returns: its init is gone.
  if kill -0 "$leader" 2>/dev/null; then
    kill -KILL "$leader" 2>/dev/null || true
    fail "$name: the container's init ($leader) still runs after container.sh returned"
  fi
  printf '%s: status %s, container gone\n' "$name" "$status"
done
