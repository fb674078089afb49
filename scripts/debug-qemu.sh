#!/usr/bin/env bash
# Solvane under QEMU's stm32vldiscovery board, halted at reset, with gdb on
# its gdb stub: debugging without a board. Behind the debug-qemu build
# target, the QEMU configuration of .vscode/launch.json and the gdb test.
#
# usage: debug-qemu.sh [--console FILE] ELF [GDB_ARGUMENT...]
#        debug-qemu.sh --serve PORT ELF
#
#   (default)     QEMU's stub on a Unix socket of a private folder, gdb-multiarch
#                 attached to it with the image's symbols; GDB_ARGUMENTs follow
#                 (e.g. -batch -ex 'break TSL2591_Init' -ex continue -ex bt).
#                 USART2, the console, goes to FILE (default: nowhere).
#   --serve PORT  no gdb: the stub on 127.0.0.1:PORT for a debugger started
#                 elsewhere (VS Code); the console on standard output. Prints
#                 "gdb stub listening on 127.0.0.1:PORT" once it accepts.
#
# Environment: QEMU (qemu-system-arm), GDB (gdb-multiarch); SOLVANE_DRY_RUN=1
# prints the command lines and runs nothing. QEMU is ended however this
# script ends, even when it is killed outright.
set -euo pipefail
. "$(dirname "$0")/lib/args.sh"
script_usage "usage: scripts/debug-qemu.sh [--console FILE] ELF [GDB_ARGUMENT...] | --serve PORT ELF"

console=/dev/null
port=''
while [[ $# -gt 0 ]]; do
  case $1 in
    --console)
      [[ $# -ge 2 && -n $2 ]] || refuse "--console needs a file"
      console=$2
      shift 2 ;;
    --serve)
      [[ $# -ge 2 ]] || refuse "--serve needs a port"
      need_count PORT "$2" 1024 65535
      port=$((10#$2))
      shift 2 ;;
    -*) refuse "unknown option '$1'" ;;
    *) break ;;
  esac
done
[[ $# -ge 1 ]] || refuse "no image given"
elf=$1
shift
[[ -z $port ]] || no_more_args "$@"

qemu=${QEMU:-qemu-system-arm}
gdb=${GDB:-gdb-multiarch}

work=$(mktemp -d "${TMPDIR:-/tmp}/solvane-qemu.XXXXXX")
sock=$work/gdb.sock
# -S: halted before the first instruction, until gdb says continue. The stub
# listens on a socket only this user reaches, or on loopback alone.
qemu_cmd=("$qemu" -M stm32vldiscovery -nographic -monitor none -serial null)
if [[ -n $port ]]; then
  qemu_cmd+=(-serial stdio -gdb "tcp:127.0.0.1:$port" -S -kernel "$elf")
else
  qemu_cmd+=(-serial "file:$console" -gdb "unix:$sock,server=on,wait=off" -S -kernel "$elf")
fi
gdb_cmd=("$gdb" "$elf" -ex "target remote $sock" "$@")

say() { # label, command: the line as a shell reads it back
  local line
  printf -v line '%q ' "${@:2}"
  echo "$1: ${line% }"
}
say qemu "${qemu_cmd[@]}"
[[ -n $port ]] || say gdb "${gdb_cmd[@]}"
if [[ ${SOLVANE_DRY_RUN:-} == 1 ]]; then
  rm -rf "$work"
  exit 0
fi
[[ -f $elf ]] || { echo "$elf: no such image" >&2; rm -rf "$work"; exit 1; }

# QEMU runs in a session of its own, so a Ctrl-C meant for gdb does not end
# it, beside a guard that ends it once this script is gone, however it went.
setsid bash -c '
  parent=$1 work=$2; shift 2
  "$@" </dev/null & q=$!
  while kill -0 "$parent" 2>/dev/null && kill -0 "$q" 2>/dev/null; do sleep 0.2; done
  kill "$q" 2>/dev/null; wait "$q"; status=$?
  rm -rf "$work"; exit $status' guard $$ "$work" "${qemu_cmd[@]}" &
guard=$!
cleanup() {
  kill -- -"$guard" 2>/dev/null || true
  wait "$guard" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM HUP
# A Ctrl-C in gdb is gdb's own (it stops the target); only the server alone
# ends on it.
[[ -z $port ]] || trap 'exit 130' INT

# QEMU opens its stub at once; wait for it (10 s at most) so gdb's first
# connect finds it.
ready() {
  if [[ -n $port ]]; then
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null
  else
    [[ -S $sock ]]
  fi
}
for ((i = 0; i < 100; i++)); do
  ready && break
  kill -0 "$guard" 2>/dev/null || { echo "qemu ended before its gdb stub opened" >&2; exit 1; }
  sleep 0.1
done
ready || { echo "qemu's gdb stub did not open within 10 s" >&2; exit 1; }

if [[ -n $port ]]; then
  echo "gdb stub listening on 127.0.0.1:$port"
  wait "$guard"
else
  "${gdb_cmd[@]}"
fi
