#!/usr/bin/env bash
# The debug image under QEMU with gdb-multiarch in batch mode, started from a
# folder outside both the source and the build tree, through the script
# behind the debug-qemu target: a breakpoint in the driver's init stops
# there, the backtrace names main with its file and line, and list prints
# the source lines as they are in the file. QEMU is ended by the script
# however it ends; the whole run is bounded.
#
# usage: gdb_test.sh DEBUG_QEMU_SCRIPT QEMU GDB ELF SOURCE_DIR BUILD_DIR
set -euo pipefail
export LC_ALL=C

script=$1 qemu=$2 gdb=$3 elf=$4 source_dir=$(cd "$5" && pwd) build_dir=$(cd "$6" && pwd)
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for tree in "$source_dir" "$build_dir"; do
  case $work/ in "$tree"/*) echo "FAIL: $work lies inside $tree" >&2; exit 1 ;; esac
done
cd "$work"

status=0
QEMU=$qemu GDB=$gdb timeout -k 5 60 bash "$script" --console "$work/console.txt" "$elf" \
  -nx -batch -ex 'break TSL2591_Init' -ex continue -ex backtrace -ex list \
  >"$work/gdb.txt" 2>&1 || status=$?
echo "--- gdb transcript (status $status)"
cat "$work/gdb.txt"
echo "---"
(( status == 0 )) || fail "debug-qemu.sh with gdb ended with status $status"

transcript=$work/gdb.txt
if grep -q 'No such file or directory' "$transcript"; then
  fail "gdb did not find a source file"
fi

# Where the breakpoint stopped: TSL2591_Init at an absolute file and line.
stop=$(sed -n 's/^Breakpoint 1, TSL2591_Init () at \(\/.*\):\([0-9][0-9]*\)$/\1:\2/p' "$transcript")
if [[ -z $stop ]]; then
  fail "no stop at the breakpoint in TSL2591_Init"
else
  file=${stop%:*} line=${stop##*:}
  [[ $file == "$source_dir/driver/TSL2591.cpp" ]] || fail "stopped in $file, not the driver's source"
  # The stop's line, then list's ten lines around it, each as the file has it.
  first=$(( line > 5 ? line - 5 : 1 ))
  for ((n = first; n < first + 10; n++)); do
    text=$(sed -n "${n}p" "$file")
    grep -qxF -- "$n"$'\t'"$text" "$transcript" || fail "list does not show line $n of $file: '$text'"
  done
fi

# The caller: frame #1, main, with the file it is in and a line number that
# holds the call.
caller=$(sed -n 's/^#1  0x[0-9a-f]* in main () at \(\/.*\):\([0-9][0-9]*\)$/\1:\2/p' "$transcript")
if [[ -z $caller ]]; then
  fail "the backtrace names no main with file and line"
else
  file=${caller%:*} line=${caller##*:}
  [[ -f $file ]] || fail "main's file $file does not exist"
  sed -n "${line}p" "$file" | grep -q 'TSL2591_Init()' ||
    fail "line $line of $file is not the call of TSL2591_Init"
fi

# The image really ran up to there: its banner is on the console.
head -c 14 "$work/console.txt" | cmp -s - <(printf 'Solvane Code\r\n') ||
  fail "no banner on the console before the breakpoint"

if [[ $failed -eq 0 ]]; then
  echo "gdb under QEMU: stopped in TSL2591_Init at $stop, called from main at $caller, source listed"
fi
exit $failed
