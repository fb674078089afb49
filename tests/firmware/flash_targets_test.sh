#!/usr/bin/env bash
# The flash, flash-stlink and debug targets of a Solvane build: a dry run
# prints each command line in the expected form, and the commands
# themselves, run here with no board attached, get as far as looking for
# the ST-LINK: OpenOCD has read its whole board configuration, st-flash
# has taken its arguments.
#
# usage: flash_targets_test.sh SOLVANE_BUILD_DIR
set -euo pipefail
export LC_ALL=C

dir=$(cd "$1" && pwd)
elf=$dir/firmware/Solvane.elf
bin=$dir/firmware/Solvane.bin
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

dry_run() { # target -> the target's output
  SOLVANE_DRY_RUN=1 cmake --build "$dir" --target "$1" 2>&1
}
line_of() { # target output -> the command line it printed
  sed -n "s/^$1: //p" <<<"$2"
}
check_form() { # target, line, extended regex it must match whole
  if [[ -z "$2" || "$2" == *$'\n'* ]] || ! grep -Eqx -- "$3" <<<"$2"; then
    fail "$1 printed '$2', expected the form $3"
  fi
}
re_path() { sed 's/[][\.*^$+?(){}|/]/\\&/g' <<<"$1"; }

tool='(/[^ ]*/)?'
flash_out=$(dry_run flash)
flash=$(line_of flash "$flash_out")
check_form flash "$flash" \
  "${tool}openocd -f board/st_nucleo_f103rb.cfg -c 'program \{$(re_path "$elf")\} verify reset exit'"

stlink_out=$(dry_run flash-stlink)
stlink=$(line_of flash-stlink "$stlink_out")
check_form flash-stlink "$stlink" "${tool}st-flash --reset write $(re_path "$bin") 0x08000000"

debug_out=$(dry_run debug)
debug=$(line_of debug "$debug_out")
check_form debug "$debug" "${tool}openocd -f board/st_nucleo_f103rb.cfg"
gdb_line=$(line_of gdb "$debug_out")
check_form "debug's gdb line" "$gdb_line" \
  "${tool}(gdb-multiarch|arm-none-eabi-gdb) $(re_path "$elf") -ex 'target extended-remote :3333' -ex 'monitor reset halt'"

# The printed lines, run as printed. Without an adapter OpenOCD fails in
# init ("open failed"); a configuration it cannot read fails before that.
stops_at_adapter() { # tool, command line, what it says of the missing adapter, what a usage error says
  [[ -n "$2" ]] || return 0
  local status=0 out
  out=$(eval "timeout 30 $2" 2>&1) || status=$?
  if [[ $status -eq 0 ]] || ! grep -q -- "$3" <<<"$out" || grep -Eq -- "$4" <<<"$out"; then
    fail "$1 (status $status) did not stop at the missing adapter:"$'\n'"$out"
  fi
}
stops_at_adapter openocd "$flash" 'Error: open failed' "Can't find|invalid command name|couldn't open"
stops_at_adapter st-flash "$stlink" "Couldn't find any ST-Link devices" 'invalid command line'

if [[ $failed -eq 0 ]]; then
  printf "%s\n" "flash: $flash" "flash-stlink: $stlink" "debug: $debug" "gdb: $gdb_line"
  echo "flash targets: command lines formed; OpenOCD and st-flash stop only at the missing ST-LINK"
fi
exit $failed
