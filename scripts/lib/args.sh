# Sourced by the scripts: argument checks that end in one line naming the
# problem and exit status 2, and a work folder that goes on every exit.
#
#   script_usage "usage: scripts/x.sh [N]"   the usage line, shown on refusal
#   refuse "what is wrong"                   prints "x.sh: what is wrong" and
#                                            the usage line, exits 2
#   need_count NAME VALUE MIN MAX            VALUE a whole number in MIN..MAX
#   no_more_args "$@"                        refuses any argument left over
#   count_arg VAR NAME DEFAULT MIN MAX "$@"  the script's one optional
#                                            argument, a count, into VAR
#   env_count VAR NAME DEFAULT MIN MAX       a count from the environment
#                                            variable NAME, into VAR
#   make_work TAG                            sets $work to a fresh folder under
#                                            /tmp, removed on exit, Ctrl-C or
#                                            TERM unless keep_work=1 by then
#   bounded SECONDS COMMAND...               runs COMMAND, killed after SECONDS
#                                            and when the script ends
script_name=$(basename "$0")
usage_line="usage: $0"

script_usage() { usage_line=$1; }

refuse() {
  echo "$script_name: $1" >&2
  echo "$usage_line" >&2
  exit 2
}

need_count() {
  local name=$1 value=$2 min=$3 max=$4
  # Ten digits at most before any arithmetic: bash would wrap a longer number.
  if ! [[ $value =~ ^[0-9]{1,10}$ ]] || (( 10#$value < min || 10#$value > max )); then
    refuse "$name must be a whole number from $min to $max, not '$value'"
  fi
}

no_more_args() {
  [ $# -eq 0 ] || refuse "unexpected argument '$1'"
}

# An empty argument is refused, not taken for the default.
count_arg() {
  local var=$1 name=$2 default=$3 min=$4 max=$5
  shift 5
  [ $# -le 1 ] || refuse "unexpected argument '$2'"
  local value=${1-$default}
  need_count "$name" "$value" "$min" "$max"
  printf -v "$var" '%d' "$(( 10#$value ))"
}

env_count() {
  local var=$1 name=$2 default=$3 min=$4 max=$5
  local value=${!name:-$default}
  need_count "$name" "$value" "$min" "$max"
  printf -v "$var" '%d' "$(( 10#$value ))"
}

keep_work=0
work=
cleanup_hooks=()
bounded_pids=()
_cleanup() {
  local hook pid
  for hook in "${cleanup_hooks[@]}"; do "$hook" || true; done
  # timeout passes the signal on to its command.
  for pid in "${bounded_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  if [ -n "$work" ] && [ "$keep_work" != 1 ]; then rm -rf "$work"; fi
}
# Armed only by the scripts that need them: a trap on SIGINT would also end a
# script whose foreground program took Ctrl-C itself and exited normally.
_arm_traps() {
  trap _cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}
make_work() {
  _arm_traps
  work=$(mktemp -d "/tmp/$1-XXXXXX")
}

# The command runs in the background and the script waits for it: bash runs
# a trap only once a foreground command has ended, but interrupts a wait.
# timeout puts itself in a process group of its own, so a Ctrl-C on the
# terminal reaches the command only through the trap. Standard input stays
# the script's.
bounded() {
  local limit=$1 pid status=0
  shift
  _arm_traps
  timeout -k 5 "$limit" "$@" <&0 &
  pid=$!
  bounded_pids+=("$pid")
  wait "$pid" || status=$?
  bounded_pids=("${bounded_pids[@]/$pid}")
  return "$status"
}
