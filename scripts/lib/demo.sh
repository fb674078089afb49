# Sourced by the demo scripts (demo.sh, demo-firmware.sh), after lib/args.sh:
# the quiet build, and the report of a run as a table of the light scenario's
# steps (the light applied, what the program reported, INT), the totals, the
# transcript's path and, on a terminal with gnuplot, a plot.
#
#   demo_build TARGET...        configures and builds the targets, the
#                               build's progress in one line; its output
#                               into $demo_out/build.log
#   demo_watch NAME TRACE TOTAL on a terminal, a line counting the cycles
#                               in the bus trace while the caller's run goes
#                               ("cycle 7 of TOTAL": a count, or "about N")
#                               (the trace is written as it happens, the
#                               program's output to a file only at its end;
#                               call demo_watch_end after the run)
#   demo_report TITLE SCENARIO CONSOLE TRACE [--board]
#                               the table, the totals, the paths, the plot
#   demo_compare NAME SCENARIO CONSOLE TRACE AUTO_CONSOLE AUTO_TRACE [--board]
#                               the worst error in each decade of light, a
#                               run at the default gain beside one with the
#                               auto gain (lib/range.sh)
. scripts/lib/range.sh
build=build/default
demo_out=build/demo
judge=$build/tests/common/transcript-judge
on_terminal=false
if [ -t 1 ]; then on_terminal=true; fi

# Each "[n/m] ..." status line of ninja: overwritten in place on a
# terminal, only the last one kept otherwise.
_progress() {
  local line steps=
  while IFS= read -r line; do
    case $line in
      \[[0-9]*/[0-9]*\]*)
        steps=${line%%]*}
        steps=${steps#*/}
        if $on_terminal; then
          local width=${COLUMNS:-$(tput cols 2>/dev/null || echo 80)}
          printf '\r\033[Kbuild: %s' "${line:0:$(( width - 8 ))}"
        fi ;;
    esac
  done
  if $on_terminal; then printf '\r\033[K'; fi
  if [ -n "$steps" ]; then echo "build: done ($steps steps)"; else echo "build: up to date"; fi
}

demo_build() {
  mkdir -p "$demo_out"
  local log=$demo_out/build.log status=0
  : >"$log"
  echo "configure: cmake --preset default (log: $log)"
  cmake --preset default >>"$log" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    set +o pipefail
    cmake --build --preset default --target "$@" 2>&1 | tee -a "$log" | _progress
    status=${PIPESTATUS[0]}
    set -o pipefail
  fi
  if [ "$status" -ne 0 ]; then
    echo "build: failed (status $status); the last lines of $log:" >&2
    tail -n 30 "$log" >&2
    exit "$status"
  fi
}

_watch_pid=
_stop_watch() { [ -z "$_watch_pid" ] || kill "$_watch_pid" 2>/dev/null || true; }
demo_watch() {
  local name=$1 trace=$2 total=$3
  $on_terminal || return 0
  cleanup_hooks+=(_stop_watch)
  (
    start=$SECONDS
    while :; do
      # A cycle ends at its interrupt clear.
      n=$(grep -c '] W E7' "$trace" 2>/dev/null || true)
      printf '\r\033[K%s: cycle %s of %s, %s s' "$name" "${n:-0}" "$total" $(( SECONDS - start ))
      sleep 0.5
    done
  ) &
  _watch_pid=$!
}
demo_watch_end() {
  [ -n "$_watch_pid" ] || return 0
  _stop_watch
  wait "$_watch_pid" 2>/dev/null || true
  _watch_pid=
  printf '\r\033[K'
}

_plot() {
  local points=$1 width
  width=${COLUMNS:-$(tput cols 2>/dev/null || echo 80)}
  (( width > 120 )) && width=120
  # Log scale over the sensor's reach: 0 lux (darkness, an overflow's 0) is
  # drawn at 0.1.
  gnuplot -e "set terminal dumb size $width,24; set logscale y; set yrange [0.1:2e5];
    set format y '%g'; set xlabel 'time (s)'; set ylabel 'lux'; set datafile missing '?';
    set key top left;
    plot '$points' index 0 using 1:(\$2<0.1?0.1:\$2) with lines title 'applied',
         '' index 1 using 1:(\$2<0.1?0.1:\$2) with points pt 'o' title 'reported'" 2>/dev/null || true
}

demo_report() {
  local title=$1 scenario=$2 console=$3 trace=$4 board=()
  [ "${5-}" = --board ] && board=(--board)
  echo
  echo "=== $title (scenario: $scenario)"
  "$judge" steps "${board[@]}" "$scenario" "$console" "$trace" || return 1
  echo "  transcript: $console"
  echo "  bus trace:  $trace"
  if $on_terminal && command -v gnuplot >/dev/null; then
    "$judge" steps "${board[@]}" --points "$scenario" "$console" "$trace" >"$console.points"
    _plot "$console.points"
  fi
}

_compared=false
demo_compare() {
  local name=$1 scenario=$2 fixed=$3 fixed_trace=$4 auto=$5 auto_trace=$6 board=() f
  [ "${7-}" = --board ] && board=(--board)
  "$judge" errors "${board[@]}" "$scenario" "$fixed" "$fixed_trace" >"$fixed.errors" || f=$fixed.errors
  "$judge" errors "${board[@]}" "$scenario" "$auto" "$auto_trace" >"$auto.errors" || f=$auto.errors
  if [ -n "${f-}" ]; then cat "$f" >&2; return 1; fi
  if ! $_compared; then
    echo
    range_legend
  fi
  _compared=true
  range_table "$name through the $scenario: gain 25 against auto" "$fixed.errors" "$auto.errors"
}
