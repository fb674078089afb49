#!/usr/bin/env bash
# transcript-judge as a program: its verdict line and status for good and bad
# files, and status 2 with a line naming the problem for bad usage.
# usage: judge_cli_test.sh TRANSCRIPT_JUDGE
set -u
judge=$1
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
start=$'USE_DEV_LIB \r\nDEV I2C Device\r\nDEV I2C Device\r\nID = 0x50 \r\n'
printf '%s' "${start}INT 1"$'\r\nLux = 120\r\n\r\n\r\nHandler:exit\r\n' >"$work/good"
printf '%s' "${start}INT 1"$'\r\nLux = 120\r\n\r\n' >"$work/running"
printf '%s' "${start}INT 3"$'\r\n\r\nHandler:exit\r\n' >"$work/bad"
printf '[    0.100000] O /dev/i2c-1 d1\n[    0.200000] SIGINT cycles 1\n[    0.300000] C d1\n[    0.300001] EXIT open none\n' >"$work/trace"
printf '0 lux 1\n3500 lux 2\n' >"$work/steps"
printf '0 lux 1\n3500 lux 2\nloop 4001\n' >"$work/loop"

# status | the first line of its output (stdout, or stderr for status 2) | arguments
while IFS='|' read -r want line args; do
  read -ra argv <<<"$args"
  argv=("${argv[@]//@/$work/}")
  line=${line//@/$work/}
  status=0
  "$judge" "${argv[@]}" >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq 2 ] && got=$(head -n 1 "$work/err") || got=$(head -n 1 "$work/out")
  if [ "$status" -eq "$want" ] && [ "$got" = "$line" ]; then
    echo "ok   $args"
  else
    echo "FAIL $args: status $status, \"$got\""
    fail=1
  fi
done <<'TABLE'
0|ok cut=0 cycles=1 int0=0 int1=1 lines=7 lux_max=120 lux_min=120 overflow=0|console --whole --id 0x50 @good
1|fail malformed: ID line 4 "ID = 0x50 "|console --id 0x0 @good
0|ok cut=0 cycles=1 int0=0 int1=1 lines=7 lux_max=120 lux_min=120 overflow=0|console --id 50 @good
1|fail malformed: INT line 5 "INT 3"|console @bad
1|fail no-farewell: in "USE_DEV_LIB \r\nDEV I2C Device\r\nDEV I2C Device\r\nID = 0x50 \r\nINT 1\r\nLux = 120\r\n\r\n"|console @running
0|ok cut=0 cycles=1 int0=0 int1=1 lines=7 lux_max=120 lux_min=120 overflow=0|running @running
1|fail early-farewell|running @good
0|94|bytes @good
0|ok opened=1 sigint=cycles:1 eio=0 enxio=0 nack=0|trace @trace
1|fail no-output: cannot read @missing: No such file or directory|console @missing
2|transcript-judge: unknown command judge|judge @good
2|transcript-judge: no command|
2|transcript-judge: console takes one file|console @good @bad
2|transcript-judge: unknown option --cycles for console|console --cycles 3 @good
2|transcript-judge: --id takes a byte in hex as printed, e.g. 0x50: 0x5G|console --id 0x5G @good
2|transcript-judge: --cycles takes a count of 0..1000000000: 99999999999999999999|board --cycles 99999999999999999999 @good @trace
2|transcript-judge: --cycles takes a count of 0..1000000000: -1|board --cycles -1 @good @trace
2|transcript-judge: board takes two files|board @good
0|3500|length @steps
0|4001|length @loop
1|fail scenario: nope: neither a built-in scenario nor a readable file|length nope
2|transcript-judge: errors takes three files|errors --board @good @trace
2|transcript-judge: unknown option --points for errors|errors --points day @good @trace
TABLE
exit $fail
