#!/usr/bin/env bash
# The flash, flash-stlink and debug targets of a Solvane build: a dry run
# prints each command line in the expected form, and the commands
# themselves, run here with no board attached, get as far as looking for
# the ST-LINK: OpenOCD has read its whole board configuration, st-flash
# has taken its arguments. With SOLVANE_IMAGE set, the targets take that
# image instead of the build's. A second build folder (the debug image's)
# gets the same dry-run checks.
#
# usage: flash_targets_test.sh SOLVANE_BUILD_DIR [OTHER_SOLVANE_BUILD_DIR | --dry-run-only]
set -euo pipefail
export LC_ALL=C

if [[ $# -eq 2 && $2 != --dry-run-only ]]; then
  bash "$0" "$2" --dry-run-only
fi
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

# Another image, such as one of the packaged ones, through SOLVANE_IMAGE.
images=$(mktemp -d)
trap 'rm -rf "$images"' EXIT
mkdir "$images/solvane images"
other="$images/solvane images/Solvane-stlink-clock.elf"
cp "$elf" "$other"
cp "$bin" "${other%.elf}.bin"
other_out=$(SOLVANE_IMAGE=$other dry_run flash)
check_form "flash with SOLVANE_IMAGE" "$(line_of flash "$other_out")" \
  "${tool}openocd -f board/st_nucleo_f103rb.cfg -c 'program \{$(re_path "$other")\} verify reset exit'"
other_out=$(SOLVANE_IMAGE=$other dry_run flash-stlink)
check_form "flash-stlink with SOLVANE_IMAGE" "$(line_of flash-stlink "$other_out")" \
  "${tool}st-flash --reset write '$(re_path "${other%.elf}.bin")' 0x08000000"
if SOLVANE_IMAGE=${other%.elf}.hex dry_run flash >/dev/null; then
  fail "flash took SOLVANE_IMAGE=${other%.elf}.hex, which is no .elf"
fi
# An image that is not there is refused before any command is formed: an
# .elf missing, a folder of that name, an .elf whose .bin is missing.
mkdir "$images/folder.elf"
rm "${other%.elf}.bin"
for refused in "flash $images/missing.elf" "debug $images/missing.elf" "flash $images/folder.elf" \
               "flash-stlink $other"; do
  target=${refused%% *} path=${refused#* }
  status=0
  out=$(SOLVANE_IMAGE=$path dry_run "$target") || status=$?
  if [[ $status -eq 0 ]] || grep -Eq "^($target|gdb): " <<<"$out" || ! grep -q "no image file" <<<"$out"; then
    fail "$target with SOLVANE_IMAGE=$path (status $status) was not refused before its command:"$'\n'"$out"
  fi
done

# debug-qemu: QEMU's board with its gdb stub halted at reset, gdb attached.
qemu_out=$(dry_run debug-qemu)
check_form debug-qemu "$(line_of qemu "$qemu_out")" \
  "${tool}qemu-system-arm -M stm32vldiscovery .* -gdb unix:[^ ]*/gdb\.sock\\\\,server=on\\\\,wait=off -S -kernel $(re_path "$elf")"
check_form "debug-qemu's gdb line" "$(line_of gdb "$qemu_out")" \
  "${tool}gdb-multiarch $(re_path "$elf") -ex target\\\\ remote\\\\ [^ ]*/gdb\.sock"

if [[ ${2:-} == --dry-run-only ]]; then
  [[ $failed -ne 0 ]] || echo "flash targets of $dir: command lines formed"
  exit $failed
fi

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
