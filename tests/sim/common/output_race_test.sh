#!/usr/bin/env bash
# An output whose name changes under the bench: while each bench runs, a
# loop swaps the trace's name between a plain file and a symbolic link to
# an input (the image, the scenario). Whatever the timing, the bench may
# refuse the run or write a trace, but never write over the input.
# Prints, per bench, the runs that overwrote an input out of those made.
# usage: output_race_test.sh SOLVANE_BOARD SOLVANE_ELF LUXBENCH LUXMON [RUNS]
#   RUNS  runs per bench (default 20)
set -u
board=$(realpath "$1") elf=$(realpath "$2") luxbench=$(realpath "$3") luxmon=$(realpath "$4") runs=${5:-20}
w=$(mktemp -d)
swapper=
# The swapper stops at its next round once asked, so none of its renames
# outlives it.
stop_swapper() { [ -z "$swapper" ] || { : >"$w/stop"; wait "$swapper"; rm -f "$w/stop"; swapper=; }; }
trap 'stop_swapper; rm -rf "$w"' EXIT
cd "$w" || exit 1
cp "$elf" img.elf.orig || exit 1
printf '0 lux 100\n1000 lux 20\n' >sc.txt.orig

# Renames keep the name always there, so every open finds one or the other.
swap() {
  local target=$1
  while [ ! -e stop ]; do
    ln -sfn "$target" t.link && mv -T t.link t.txt
    : >t.plain && mv -T t.plain t.txt
  done
}

# bench name, the input the link points to, then the command
race() {
  local name=$1 input=$2 overwritten=0 refused=0 ran=0 other=0
  shift 2
  swap "$input" &
  swapper=$!
  for ((i = 0; i < runs; i++)); do
    cp img.elf.orig img.elf && cp sc.txt.orig sc.txt
    timeout 60 "$@" >out 2>err </dev/null
    case $? in
      0) ran=$((ran + 1)) ;;
      2) refused=$((refused + 1)) ;;
      *) other=$((other + 1)); sed 's/^/     /' err ;;
    esac
    cmp -s img.elf img.elf.orig && cmp -s sc.txt sc.txt.orig || overwritten=$((overwritten + 1))
  done
  stop_swapper
  echo "$name: $overwritten of $runs runs overwrote $input ($ran ran, $refused refused, $other other)"
  [ "$overwritten" -eq 0 ] && [ "$other" -eq 0 ]
}

fail=0
race solvane-board img.elf "$board" --cycles 1 --trace t.txt steady img.elf || fail=1
race luxbench sc.txt "$luxbench" --cycles 1 --trace t.txt sc.txt -- "$luxmon" || fail=1
exit $fail
