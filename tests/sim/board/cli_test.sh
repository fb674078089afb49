#!/usr/bin/env bash
# solvane-board as a program: exit status, trace and register dump files.
# usage: cli_test.sh SOLVANE_BOARD SOLVANE_ELF TEST_IMAGE_DIR TRANSCRIPT_JUDGE
set -u
bench=$1 elf=$2 images=$3 judge=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { # description, then a command that must succeed
  local what=$1
  shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; fail=1; fi
}

"$bench" window --cycles 2 --trace "$work/trace" --regs "$work/regs" "$elf" >"$work/out" 2>"$work/err"
check "two cycles end with status 0" test $? -eq 0
check "console starts with the banner" grep -q '^Solvane Code' "$work/out"
check "two well-formed cycles" bash -c "'$judge' board --cycles 2 '$work/out' '$work/trace' | grep -q '^ok .* cycles=2 '"
check "trace lines carry the start time and the transaction" \
  grep -Eq '^\[ +0\.[0-9]{6}\] R B2 1 -> 50$' "$work/trace"
check "every trace line is a W or an R transaction" \
  bash -c "! grep -Evq '^\[ *[0-9]+\.[0-9]{6}\] (W( [0-9A-F]{2})+|R [0-9A-F]{2} [0-9]+ ->( [0-9A-F]{2})+)$' '$work/trace'"
"$bench" --cycles 1 --reg-trace "$work/regtrace" "$elf" >/dev/null 2>&1
check "register trace: one access per line" \
  bash -c "! grep -Evq '^\[ *[0-9]+\.[0-9]{6}\] [A-Z0-9]+ [RW] \+0x[0-9A-F]{3} 0x[0-9A-F]{8}$' '$work/regtrace'"
check "register trace: PLLON set and SYSCLK switched to the PLL" \
  bash -c "grep -Eq 'RCC W \+0x000 0x0[1-3]' '$work/regtrace' && grep -Eq 'RCC W \+0x004 0x[0-9A-F]{7}[26AE]$' '$work/regtrace'"
check "register dump has the clock tree" grep -q '^clock.SYSCLK *= 0x044AA200' "$work/regs"

"$bench" --no-sensor --cycles 1 --trace "$work/trace" "$elf" >/dev/null 2>&1
check "no sensor: status 0" test $? -eq 0
check "no sensor: addresses NACKed" grep -q '\] W NACK$' "$work/trace"

"$bench" --ms 20 "$images/fault_udf.elf" >/dev/null 2>"$work/err"
check "a hard fault ends with status 1" test $? -eq 1
check "and is named on stderr" grep -q 'FAULT: HardFault: undefined instruction' "$work/err"

"$bench" --ms 20 "$images/stack_low.elf" >/dev/null 2>"$work/err"
check "a stack overflow ends with status 1" test $? -eq 1
check "and is named in one line" grep -q '^solvane-board: FAULT: stack overflow: the stack left RAM, write to 0x1FFFF' "$work/err"

"$bench" --ms 20 no-such-scenario "$elf" >/dev/null 2>"$work/err"
check "a bad scenario ends with status 2" test $? -eq 2

"$bench" --cycles 0 "$elf" >/dev/null 2>&1
check "a zero cycle count is refused" test $? -eq 2

# A run with no end streams its trace: lines arrive while it runs, and a
# SIGTERM ends it as asked with every line whole.
"$bench" --trace "$work/stream" demo "$elf" >/dev/null 2>"$work/err" &
pid=$!
for _ in $(seq 200); do [ -s "$work/stream" ] && break; sleep 0.1; done
check "the trace grows during the run" test -s "$work/stream"
kill -TERM $pid
wait $pid
check "SIGTERM ends it with status 0" test $? -eq 0
last=$(tail -c 1 "$work/stream" | od -An -tx1 | tr -d ' ')
check "and the trace ends with a whole line" test "$last" = 0a

# An image that never completes a cycle: --cycles ends at its time bound.
timeout 60 "$bench" --cycles 2 --max-time 3 "$images/core_no_cycle.elf" >/dev/null 2>"$work/err"
check "cycles that never complete end with status 5" test $? -eq 5
check "and the bound is named" \
  grep -q '^solvane-board: time bound: 0 of 2 cycles completed in 3 s of virtual time (--max-time)$' "$work/err"
timeout 60 "$bench" --cycles 1 "$images/core_no_cycle.elf" >/dev/null 2>"$work/err"
check "without --max-time, the default bound ends it too" test $? -eq 5

# Bad input: one line on stderr naming the problem, the documented status.
refused() { # status, stderr text, arguments...
  local want=$1 text=$2
  shift 2
  "$bench" "$@" >/dev/null 2>"$work/err"
  local got=$?
  check "status $want and '$text' for: $*" \
    bash -c "test $got -eq $want && test \$(wc -l <'$work/err') -eq 1 && grep -qF -- '$text' '$work/err'"
}
refused 2 "--ms: 99999999999999999999 is too large" --ms 99999999999999999999 "$elf"
refused 2 "--cycles given twice" --cycles 1 --cycles 2 "$elf"
refused 2 "$work: a directory, not an image" --scenario demo "$work"
refused 2 "$work: not a scenario file (a directory, device or pipe)" "$work" "$elf"
: >"$work/empty.elf"
refused 2 "empty.elf: empty file" "$work/empty.elf"
refused 2 "not a 32-bit little-endian ELF file" --scenario demo /proc/self/exe
refused 2 "--cycles: the image has no I2C_Write_Byte to count cycles by" --cycles 1 "$images/fault_udf.elf"
refused 4 "cannot write /nonexistent/trace" --cycles 1 --trace /nonexistent/trace "$elf"

"$bench" --cycles 1 --regs /dev/full "$elf" >/dev/null 2>"$work/err"
check "a failed write of the register dump ends with status 4" test $? -eq 4
check "and is named" grep -q 'cannot write /dev/full: No space left on device' "$work/err"
"$bench" --cycles 1 "$elf" >/dev/full 2>"$work/err"
check "a console that cannot be written ends with status 4" test $? -eq 4
check "and is named" grep -q 'cannot write the console to stdout' "$work/err"
exit $fail
