#!/usr/bin/env bash
# What Reset and Restart of the VS Code QEMU configuration send, sent by
# gdb-multiarch to QEMU's own gdb stub (through the script its task runs):
# stopped in the driver's init, each list of commands must bring the core
# back to its reset vector, halted, and a continue must reach the init
# again. cortex-debug sends its reset and restart commands for a server of
# type "external" unless the configuration overrides them; QEMU's stub
# passes a monitor command to QEMU's own monitor, which knows no "reset
# halt" and leaves the core where it was.
#
# usage: vscode_reset_test.sh LAUNCH_JSON PYTHON3 DEBUG_QEMU_SCRIPT QEMU GDB ELF
set -euo pipefail
export LC_ALL=C

launch=$1 python=$2 script=$3 qemu=$4 gdb=$5 elf=$6
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

# The QEMU configuration's commands, one per line after "reset:" or
# "restart:". cortex-debug's own ones for an external server: monitor reset
# halt.
commands=$("$python" - "$launch" <<'EOF'
import json, sys
configs = json.load(open(sys.argv[1]))["configurations"]
qemu = [c for c in configs if "QEMU" in c.get("name", "")]
if len(qemu) != 1:
    sys.exit("expected one QEMU configuration, found %d" % len(qemu))
c = qemu[0]
default = ["monitor reset halt"] if c.get("servertype") == "external" else None
for key, kind in (("overrideResetCommands", "reset"), ("overrideRestartCommands", "restart")):
    cmds = c.get(key, default)
    if cmds is None:
        sys.exit("server type %r: no %s commands to check" % (c.get("servertype"), kind))
    for cmd in cmds:
        print("%s:%s" % (kind, cmd))
EOF
)
echo "--- commands of the QEMU configuration"
echo "$commands"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A gdb script: continue only from the reset vector, so that commands that
# leave the core in the init end the run instead of running for ever.
{
  echo 'break TSL2591_Init'
  echo 'continue'
  echo 'set $vector = *(unsigned *)0x08000004 & ~1'
  echo 'printf "reset vector %#x\n", $vector'
  for kind in reset restart; do
    echo "echo --- $kind\n"
    sed -n "s/^$kind://p" <<<"$commands"
    echo "printf \"$kind: pc %#x\\n\", \$pc"
    echo 'if $pc == $vector'
    echo '  continue'
    echo 'end'
  done
} >"$work/commands.gdb"

status=0
QEMU=$qemu GDB=$gdb timeout -k 5 90 bash "$script" --console "$work/console.txt" "$elf" -nx -batch -x "$work/commands.gdb" \
  >"$work/gdb.txt" 2>&1 || status=$?
echo "--- gdb transcript (status $status)"
cat "$work/gdb.txt"
echo "---"
(( status == 0 )) || fail "gdb under QEMU ended with status $status"

vector=$(sed -n 's/^reset vector \(0x[0-9a-f]*\)$/\1/p' "$work/gdb.txt")
[[ -n $vector ]] || fail "no reset vector read"
for kind in reset restart; do
  pc=$(sed -n "s/^$kind: pc \(0x[0-9a-f]*\)\$/\1/p" "$work/gdb.txt")
  [[ -n $pc && $pc == "$vector" ]] || fail "after the $kind commands the pc is '${pc}', not the reset vector $vector"
done
stops=$(grep -c '^Breakpoint 1, TSL2591_Init ()' "$work/gdb.txt" || true)
(( stops == 3 )) || fail "TSL2591_Init reached $stops times, expected 3 (after start-up, reset and restart)"
banners=$(grep -c 'Solvane Code' "$work/console.txt" || true)
(( banners == 3 )) || fail "the banner printed $banners times, expected 3"

if [[ $failed -eq 0 ]]; then
  echo "VS Code QEMU configuration: reset and restart bring the core to its reset vector $vector under QEMU's stub"
fi
exit $failed
