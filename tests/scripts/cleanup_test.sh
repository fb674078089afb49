#!/usr/bin/env bash
# A script stopped from outside, by SIGTERM and by SIGINT, while its run is
# going: it ends at once with 128 + the signal, its work folder is gone, and
# the run it started does not outlive it. soak-board.sh (its run in the
# foreground) and soak-luxmon.sh (its run in the background, on a terminal)
# stand for the scripts, which share lib/args.sh; a stand-in for the bench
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
# A build folder for soak-luxmon.sh with the stand-in as its bench.
mkdir -p "$own/build/linux" "$own/build/sim/linux" "$own/build/tests/common"
ln -s /bin/true "$own/build/linux/luxmon"
ln -s /bin/true "$own/build/tests/common/transcript-judge"
ln -s "$own/board" "$own/build/sim/linux/luxbench"

start() { # sig: starts the script under test in the background, sets pid
  # SIGINT at its default in the script, as from an interactive shell: a
  # background job of this script would ignore it.
  case $1 in
    board) ( trap - INT; STANDIN_DIR=$own SOAK_BOARD=$own/board SOAK_ELF=/dev/null SOAK_JUDGE=/bin/false \
               exec "$scripts/soak-board.sh" 100 7 ) >/dev/null 2>&1 & ;;
    luxmon) ( trap - INT; STANDIN_DIR=$own BUILD_DIR=$own/build SOAK_SEED=1 \
                exec "$scripts/soak-luxmon.sh" 60 ) >/dev/null 2>&1 & ;;
  esac
  pid=$!
}

for run in board:TERM board:INT luxmon:TERM luxmon:INT; do
  sig=${run#*:}
  rm -f "$own/pid" "$own/args"
  start "${run%:*}"
  for _ in $(seq 100); do [ -s "$own/args" ] && break; sleep 0.05; done
  trace=$(grep -A1 -x -- --trace "$own/args" | tail -n 1)
  work=$(dirname "$trace")
  [ -d "$work" ] || { echo "FAIL $run: no work folder seen ($work)"; fail=1; }
  kill -"$sig" "$pid"
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL $run: the script still runs 5 s after the signal"
    kill -KILL "$pid"
    fail=1
  fi
  status=0
  wait "$pid" || status=$?
  want=$([ "$sig" = TERM ] && echo 143 || echo 130)
  [ "$status" -eq "$want" ] || { echo "FAIL $run: status $status, not $want"; fail=1; }
  [ ! -e "$work" ] || { echo "FAIL $run: $work left behind"; fail=1; }
  standin=$(cat "$own/pid")
  for _ in $(seq 50); do kill -0 "$standin" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$standin" 2>/dev/null; then
    echo "FAIL $run: the run outlived the script"
    kill -KILL "$standin"
    fail=1
  fi
  [ "$fail" -eq 0 ] && echo "ok   $run: status $status, work folder and run gone"
done
exit $fail
