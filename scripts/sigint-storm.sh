#!/usr/bin/env bash
# SIGINT storm: N runs (default 500) of luxmon on the Linux bench, each ended
# by SIGINT at a random instant across start-up and the measurement loop,
# run side by side. The instants come from the bench (inside the Nth bus
# transfer, inside the Nth write to the console, at a cycle boundary, right
# at the handler's registration, on a timer) or from outside (kill -INT
# after a random wait); slowed-down transfers widen the windows in which a
# timed signal lands inside a transfer, and a terminal as the console makes
# every line a write of its own.
#
# Every run must show: the farewell "\r\nHandler:exit\r\n" exactly once and
# last, a well-formed transcript before it (start-up lines and cycles, maybe
# cut), exit status 0, nothing on standard error, every bus descriptor closed
# and no bus traffic after the signal (from the bench's trace), and an end
# within the time limit. A signal that lands before luxmon's main has even
# started (possible only for the timer and the outside kill) ends the
# process by the default action, as for any program; such runs are counted
# apart. Failed runs keep their files in the work directory.
#
# usage: scripts/sigint-storm.sh [N]     (1 to 100000 runs, default 500)
#   STORM_SEED  seed of the run choices, 0 to 4294967295 (default: from the
#               clock; printed)
#   STORM_JOBS  runs side by side, 1 to 256 (default: the number of CPUs)
#   BUILD_DIR   the host build (default: build/default; built if missing)
# Exit status: 0 every run orderly, 1 a run failed, 2 bad usage or a missing
# tool.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. "$root/scripts/lib/args.sh"
script_usage "usage: scripts/sigint-storm.sh [N]   (env: STORM_SEED, STORM_JOBS, BUILD_DIR)"

count_arg runs N 500 1 100000 "$@"
env_count seed STORM_SEED "$(date +%s)" 0 4294967295
env_count jobs STORM_JOBS "$(nproc)" 1 256
build=${BUILD_DIR:-$root/build/default}
. "$root/scripts/lib/luxmon-runs.sh"
prepare_luxmon_runs sigint-storm
echo "sigint-storm: $runs runs, $jobs side by side, seed $seed, work $work"

# One run; its record goes to $work/N.rec:
#   N kind instant sink scenario delay_us outcome detail...
run_one() {
  local n=$1
  RANDOM=$(( (STORM_SEED_ * 7919 + n * 104729) % 32768 ))
  : $RANDOM $RANDOM $RANDOM # the first draws after seeding follow the seed closely
  local dir=$STORM_WORK/$n
  mkdir -p "$dir"
  local kinds=(transfer print cycles register timer after-register outside)
  local kind=${kinds[RANDOM % ${#kinds[@]}]}
  local scenarios=(steady window window demo saturate dark "random:$RANDOM")
  local scenario=${scenarios[RANDOM % ${#scenarios[@]}]}
  local sink=file delay=0 instant= outside_ms=
  (( RANDOM % 2 )) && sink=terminal
  # Cycles of about 0.3 s; start-up is 11 transfers and 4 lines, a cycle 21
  # transfers and 3 lines. Instants reach into the fourth cycle, where the
  # backstop of 4 cycles ends any run the instant missed.
  case $kind in
    transfer) instant=transfer=$(( 1 + RANDOM % (11 + 21 * 3) )); delay=$(( RANDOM % 3 * 1000 )) ;;
    print) instant=print=$(( 1 + RANDOM % (4 + 3 * 3 + 1) )); sink=terminal ;;
    cycles) instant=cycles=$(( RANDOM % 4 )) ;;
    register) instant=register ;;
    timer) instant=time=$(( RANDOM % 1100 )); delay=$(( RANDOM % 4 * 1000 )) ;;
    after-register) instant=after-register=$(( RANDOM % 1100 )); delay=$(( RANDOM % 4 * 1000 )) ;;
    outside) outside_ms=$(( RANDOM % 1100 )); instant=kill+${outside_ms}ms; delay=$(( RANDOM % 4 * 1000 )) ;;
  esac

  local bench=("$STORM_BUILD/sim/linux/luxbench" --trace "$dir/trace" --cycles 4)
  [ "$kind" = outside ] || bench+=(--sigint "$instant")
  [ "$delay" -gt 0 ] && bench+=(--fault "delay=$delay")
  bench+=("$scenario" -- "$STORM_BUILD/linux/luxmon")

  # The run starts with SIGINT at its default action, as from an
  # interactive shell: a background job of a script would ignore it.
  local pid luxpid start=$SECONDS
  if [ "$sink" = file ]; then
    ( trap - INT; exec "${bench[@]}" </dev/null >"$dir/out" 2>"$dir/err" ) &
    pid=$!
    luxpid=$pid
  else
    # A terminal without output processing: the bytes as luxmon wrote them,
    # standard error on the same terminal.
    local cmd
    cmd="stty -opost; echo \$\$ >$(printf %q "$dir/pid"); exec $(printf '%q ' "${bench[@]}")"
    ( trap - INT; exec script -qfec "$cmd" "$dir/out" </dev/null >/dev/null 2>&1 ) &
    pid=$!
    : >"$dir/err"
  fi
  if [ -n "$outside_ms" ]; then
    sleep "$(printf '%d.%03d' $((outside_ms / 1000)) $((outside_ms % 1000)))"
    [ "$sink" = terminal ] && luxpid=$(cat "$dir/pid" 2>/dev/null || true)
    [ -n "$luxpid" ] && kill -INT "$luxpid" 2>/dev/null || true
  fi
  local hung=0
  while kill -0 "$pid" 2>/dev/null; do
    if (( SECONDS - start > 20 )); then
      hung=1
      [ "$sink" = terminal ] && kill -KILL "$(cat "$dir/pid" 2>/dev/null)" 2>/dev/null
      kill -KILL "$pid" 2>/dev/null
      break
    fi
    sleep 0.05
  done
  local status=0
  wait "$pid" || status=$?

  local console_args=(console --id 0x50) ts=()
  [ "$sink" = terminal ] && ts=(--typescript) && console_args+=(--typescript)
  local outcome detail cres tres
  cres=$("$STORM_CHECK" "${console_args[@]}" "$dir/out") || true
  tres=$("$STORM_CHECK" trace "$dir/trace") || true
  if (( hung )); then
    outcome=hang detail="no end within 20 s"
  elif [ "$status" -eq 130 ] && [ "$("$STORM_CHECK" bytes "${ts[@]}" "$dir/out")" = 0 ] &&
       ! grep -q '^\[[ 0-9.]*\] [GO] ' "$dir/trace" 2>/dev/null; then
    outcome=before-main detail="default action: SIGINT came before main blocked it"
  elif [ -z "$cres" ] || [ -z "$tres" ]; then
    outcome=checker detail="the judge gave no verdict"
  elif [ "$status" -ne 0 ]; then
    outcome=status-$status detail="$cres | $tres"
  elif [ -s "$dir/err" ]; then
    outcome=stderr detail="$(head -c 200 "$dir/err" | tr '\n' ' ')"
  elif [ "${cres%% *}" != ok ]; then
    outcome=console detail="$cres"
  elif [ "${tres%% *}" != ok ]; then
    outcome=trace detail="$tres"
  else
    outcome=ok detail="$cres $tres"
  fi
  echo "$n $kind $instant $sink $scenario $delay $outcome $detail" >"$STORM_WORK/$n.rec"
  if [ "$outcome" = ok ] || [ "$outcome" = before-main ]; then
    rm -rf "$dir"
  fi
}
export -f run_one
export STORM_SEED_=$seed STORM_WORK=$work STORM_BUILD=$build STORM_CHECK=$check

t0=$(date +%s.%N)
seq 1 "$runs" | xargs -P "$jobs" -I{} bash -c 'run_one {}'
t1=$(date +%s.%N)

cat "$work"/*.rec | sort -n >"$work/records"
total=$(wc -l <"$work/records")
ok=$(awk '$7 == "ok"' "$work/records" | wc -l)
early=$(awk '$7 == "before-main"' "$work/records" | wc -l)
failed=$(( total - ok - early ))

echo
echo "runs: $total in $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", b - a }') s"
echo "orderly exits: $ok of $total"
echo "ended before main (default action, not a fault of luxmon): $early"
echo "failures: $failed"
echo
echo "by instant (runs, orderly):"
awk '{ k = $2; n[k]++; if ($7 == "ok") o[k]++ } END { for (k in n) printf "  %-15s %4d %4d\n", k, n[k], o[k] }' \
  "$work/records" | sort
echo "where the signal was taken (orderly runs, from what they printed):"
awk '$7 == "ok" { for (i = 8; i <= NF; i++) if ($i ~ /^cycles=/) { split($i, a, "="); c = a[2] + 1 }
                  if ($0 ~ / lines=[0-3] /) s++; else l["cycle " c]++ }
     END { printf "  start-up: %d", s; for (k in l) printf ", %s: %d", k, l[k]; print "" }' \
  "$work/records"
echo "self-sent instants that fired (rest: the 4-cycle backstop or an untraced timer/outside signal):"
awk '$7 == "ok" { for (i = 8; i <= NF; i++) if ($i ~ /^sigint=/) { split($i, a, "="); split(a[2], b, ":"); f[b[1]]++ } }
     END { for (k in f) printf "  %-15s %4d\n", k, f[k] }' "$work/records" | sort
cut=$(awk '$7 == "ok" && / cut=1 /' "$work/records" | wc -l)
echo "runs whose console ended inside a line before the farewell: $cut"
if [ "$failed" -gt 0 ]; then
  echo
  echo "failures by kind:"
  awk '$7 != "ok" && $7 != "before-main" { k[$7]++ } END { for (x in k) printf "  %-12s %d\n", x, k[x] }' \
    "$work/records"
  echo "first failures (run kind instant sink scenario delay outcome detail):"
  awk '$7 != "ok" && $7 != "before-main"' "$work/records" | head -10 | sed 's/^/  /'
  echo "their files: $work/<run>/"
  keep_work=1
  exit 1
fi
exit 0
