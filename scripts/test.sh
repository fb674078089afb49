#!/usr/bin/env bash
# Builds everything and runs every test: each workflow preset's steps as
# CMakePresets.json lists them (the host suite; the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer; the host build again with
# Unix Makefiles in Release and with clang; the cross builds and the
# firmware), the configure step from scratch (--fresh) as in
# `cmake --workflow --preset NAME --fresh`.
#
# A preset's tests spend much of their time waiting (programs that run in
# real time, emulators, containers booting) and leave the cores idle; so
# they run beside the next preset's configure and build, which run at the
# lowest priority and so take only the idle time: at any moment one build
# and one preset's tests at most. The tests' and packages' output of a
# preset is printed whole when they end, each step with its time. The first
# step that fails ends the run with its status, once the step running beside
# it has ended too.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/workflow.sh

scripts/setup.sh

# Makefiles build one job at a time unless told otherwise; give every build
# the cores this process may use (taskset and containers included).
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

logs=build/test-logs
mkdir -p "$logs"

run_step() {
  local type=$1 name=$2 start=$SECONDS status=0 step_command
  echo "--- $type preset: $name"
  if workflow_command "$type" "$name"; then
    case $type in
      # Configure and build at the lowest priority: they take only what the
      # tests running beside them leave idle, so those run as they would alone.
      configure | build) nice -n 19 "${step_command[@]}" || status=$? ;;
      *) "${step_command[@]}" || status=$? ;;
    esac
  else
    status=$?
  fi
  echo "--- $type preset: $name: $((SECONDS - start)) s, status $status"
  return "$status"
}

# The steps after a preset's last build, in the background: in a process
# group of their own (job control on while it starts), so that an
# interrupted run ends them as a group; in this session still, since the
# scheduler shares the processor between sessions first and the build's
# priority would count only within its own.
export -f run_step workflow_command
beside_pid="" beside_log="" beside_preset=""
finish_beside() {
  [ -n "$beside_pid" ] || return 0
  local status=0
  wait "$beside_pid" || status=$?
  beside_pid=""
  echo "=== workflow preset: $beside_preset: the steps that ran in the background"
  cat "$beside_log"
  return "$status"
}
stop_beside() {
  if [ -n "$beside_pid" ]; then
    kill -TERM -- "-$beside_pid" 2>/dev/null || true
    wait "$beside_pid" 2>/dev/null || true
  fi
}
trap stop_beside EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

status=0
start=$SECONDS
for preset in $(workflow_presets); do
  echo "=== workflow preset: $preset"
  steps_text=$(workflow_steps "$preset")
  mapfile -t steps <<< "$steps_text"
  last_build=0
  for i in "${!steps[@]}"; do
    case ${steps[$i]} in configure\ *|build\ *) last_build=$i ;; esac
  done
  for ((i = 0; i <= last_build; i++)); do
    run_step ${steps[$i]} || { status=$?; break; }
  done
  finish_beside || { s=$?; [ "$status" -ne 0 ] || status=$s; }
  [ "$status" -eq 0 ] || break
  rest=("${steps[@]:last_build+1}")
  if [ ${#rest[@]} -gt 0 ]; then
    beside_preset=$preset beside_log=$logs/$preset.log
    echo "=== workflow preset: $preset: the steps after the build run in the background (output in $beside_log)"
    set -m
    bash -c 'for step in "$@"; do run_step $step || exit; done' test.sh "${rest[@]}" \
      >"$beside_log" 2>&1 </dev/null &
    beside_pid=$!
    set +m
  fi
done
finish_beside || { s=$?; [ "$status" -ne 0 ] || status=$s; }
echo "=== every workflow preset: $((SECONDS - start)) s, status $status"
exit "$status"
