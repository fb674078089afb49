#!/usr/bin/env bash
# A script stopped from outside, by SIGTERM and by SIGINT, while its run is
# going: it ends at once with 128 + the signal, its work folder is gone, and
# the run it started does not outlive it. soak-board.sh stands for the
# scripts (they share lib/args.sh), with a stand-in for the board bench that
# only waits.
# usage: cleanup_test.sh SCRIPTS_DIR
set -u
scripts=$1
fail=0
own=$(mktemp -d)
trap 'rm -rf "$own"' EXIT
cat >"$own/board" <<'FAKE'
#!/usr/bin/env bash
# Records its pid and its arguments, then waits far longer than the test.
echo $$ >"$STANDIN_DIR/pid"
printf '%s\n' "$@" >"$STANDIN_DIR/args"
exec sleep 120
FAKE
chmod +x "$own/board"

for sig in TERM INT; do
  rm -f "$own/pid" "$own/args"
  # SIGINT at its default in the script, as from an interactive shell: a
  # background job of this script would ignore it.
  ( trap - INT; STANDIN_DIR=$own SOAK_BOARD=$own/board SOAK_ELF=/dev/null SOAK_JUDGE=/bin/false \
      exec "$scripts/soak-board.sh" 100 7 ) >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 100); do [ -s "$own/args" ] && break; sleep 0.05; done
  trace=$(grep -A1 -x -- --trace "$own/args" | tail -n 1)
  work=$(dirname "$trace")
  [ -d "$work" ] || { echo "FAIL $sig: no work folder seen ($work)"; fail=1; }
  kill -"$sig" "$pid"
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL $sig: the script still runs 5 s after the signal"
    kill -KILL "$pid"
    fail=1
  fi
  status=0
  wait "$pid" || status=$?
  want=$([ "$sig" = TERM ] && echo 143 || echo 130)
  [ "$status" -eq "$want" ] || { echo "FAIL $sig: status $status, not $want"; fail=1; }
  [ ! -e "$work" ] || { echo "FAIL $sig: $work left behind"; fail=1; }
  standin=$(cat "$own/pid")
  for _ in $(seq 50); do kill -0 "$standin" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$standin" 2>/dev/null; then
    echo "FAIL $sig: the run outlived the script"
    kill -KILL "$standin"
    fail=1
  fi
  [ "$fail" -eq 0 ] && echo "ok   $sig: status $status, work folder and run gone"
done
exit $fail
