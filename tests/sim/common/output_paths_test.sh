#!/usr/bin/env bash
# Outputs never overwrite inputs: each row is a command line whose output
# names an input, another output, a FIFO or a device; the bench must refuse
# it (or run, for the rows that are fine) and leave every input as it was.
# usage: output_paths_test.sh SOLVANE_BOARD SOLVANE_ELF LUXBENCH LUXMON SWAP_AT_OPEN
# LUXBENCH is a runner whose bench library is a copy of its own, so a
# failing row cannot damage the build's library. SWAP_AT_OPEN is the library
# that swaps an output's name for a link right before the bench opens it.
set -u
board=$(realpath "$1") elf=$2 luxbench=$(realpath "$3") luxmon=$4 swap=$(realpath "$5")
w=$(mktemp -d)
reader=
trap '[ -n "$reader" ] && kill "$reader" 2>/dev/null; rm -rf "$w"' EXIT
fail=0
lib=$("$luxbench" --help | sed -n 's/^answers configured bytes (library \(.*\))\.$/\1/p')
[ -f "$lib" ] || { echo "FAIL cannot find the runner's library in its --help"; exit 1; }

# The inputs, and links of every kind to them.
cp "$elf" "$w/img.elf"
cp "$elf" "$w/other.elf"
cp "$luxmon" "$w/lm"
printf '0 lux 100\n1000 lux 20\n' >"$w/sc.txt"
printf 'an argument file\n' >"$w/arg.txt"
mkdir "$w/sub"
ln -s "$w/img.elf" "$w/img-link"
ln "$w/sc.txt" "$w/sc-hard"
ln "$w/lm" "$w/lm-hard"
ln -s "$w/new-target" "$w/dangling"
mkfifo "$w/fifo" "$w/fifo.elf" "$w/sub/pipe"
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$w/sock"
# The program's folder differs from the bench's: what the bench names there
# must not be touched, and a scenario there must not be read.
cp "$elf" "$w/sub/victim"
printf 'not a scenario\n' >"$w/sub/sc.txt"
inputs=("$w/img.elf" "$w/other.elf" "$w/lm" "$w/sc.txt" "$w/arg.txt" "$lib" "$w/sub/victim" "$w/sub/sc.txt")
fingerprint() { for f in "${inputs[@]}"; do printf '%s %s\n' "$(stat -c %s "$f")" "$(sha256sum <"$f")"; done; }
before=$(fingerprint)

# status, the one line on stderr (a fixed string; empty: no check), then the
# command. Every row runs under a timeout: a FIFO must never hang a bench.
row() {
  local want=$1 text=$2
  shift 2
  (cd "$w" && timeout 30 "$@" >"$w/out" 2>"$w/err" </dev/null)
  local got=$? ok=1
  [ "$got" -eq "$want" ] || ok=0
  if [ -n "$text" ]; then
    [ "$(grep -c . "$w/err")" -eq 1 ] && grep -qF -- "$text" "$w/err" || ok=0
  fi
  [ "$(fingerprint)" = "$before" ] || { ok=0; echo "     an input changed"; }
  if [ $ok -eq 1 ]; then echo "ok   $got: $*"; else echo "FAIL $got (want $want): $*"; sed 's/^/     /' "$w/err"; fail=1; fi
}
B=solvane-board L=luxbench
# --- solvane-board: 2 for an output on an input, 4 for one it cannot write
row 2 "$B: --trace img.elf and the image img.elf are the same file" \
  "$board" --cycles 1 --trace img.elf img.elf
row 2 "$B: --regs $w/img-link and the image img.elf are the same file" \
  "$board" --cycles 1 --regs "$w/img-link" img.elf
row 2 "$B: --reg-trace sc-hard and the scenario sc.txt are the same file" \
  "$board" --cycles 1 --reg-trace sc-hard sc.txt img.elf
row 2 "$B: --trace sc.txt and the scenario sc.txt are the same file" \
  "$board" --cycles 1 --trace sc.txt --scenario sc.txt img.elf
row 2 "$B: --trace out.txt and --reg-trace sub/../out.txt are the same file" \
  "$board" --cycles 1 --trace out.txt --reg-trace sub/../out.txt img.elf
row 2 "$B: --trace new-target and --regs dangling are the same file" \
  "$board" --cycles 1 --trace new-target --regs dangling img.elf
row 2 "$B: --trace other.elf is an ELF file: not overwritten" \
  "$board" --cycles 1 --trace other.elf img.elf
row 4 "$B: cannot write fifo: a FIFO with no reader" \
  "$board" --cycles 1 --trace fifo img.elf
row 0 "" "$board" --cycles 1 --trace /dev/null img.elf
row 4 "$B: cannot write sock: a socket" \
  "$board" --cycles 1 --trace sock img.elf
# --- solvane-board: an image that is a FIFO is refused, never waited on
row 2 "$B: fifo.elf: not an image file (a device or pipe)" \
  "$board" --cycles 1 fifo.elf
row 2 "$B: fifo: not a scenario file (a directory, device or pipe)" \
  "$board" --cycles 1 fifo img.elf
# --- luxbench: 2 for both
row 2 "$L: --trace sc.txt and the scenario sc.txt are the same file" \
  "$luxbench" --cycles 1 --trace sc.txt sc.txt -- ./lm
row 2 "$L: --trace sc-hard and the scenario sc.txt are the same file" \
  "$luxbench" --cycles 1 --trace sc-hard sc.txt -- ./lm
row 2 "$L: --trace lm and the program ./lm are the same file" \
  "$luxbench" --cycles 1 --trace lm -- ./lm
row 2 "$L: --trace lm-hard and the program ./lm are the same file" \
  "$luxbench" --cycles 1 --trace lm-hard -- ./lm
row 2 "$L: --trace $w/sub/../arg.txt and the program's argument arg.txt are the same file" \
  "$luxbench" --cycles 1 --trace "$w/sub/../arg.txt" -- ./lm arg.txt
row 2 "$L: --trace $lib and the bench library $lib are the same file" \
  "$luxbench" --cycles 1 --trace "$lib" -- ./lm
row 2 "$L: --trace other.elf is an ELF file: not overwritten" \
  "$luxbench" --cycles 1 --trace other.elf -- ./lm
row 2 "$L: cannot write the trace fifo: a FIFO with no reader" \
  "$luxbench" --cycles 1 --trace fifo -- ./lm
row 0 "" "$luxbench" --cycles 1 --trace /dev/null -- ./lm
# luxmon refuses an argument it does not know: /dev/null goes to sh as its $0.
row 0 "" "$luxbench" --cycles 1 --trace /dev/null -- sh -c ./lm /dev/null
row 2 "$L: cannot write the trace sock: a socket" \
  "$luxbench" --cycles 1 --trace sock -- ./lm
# --- luxbench: the trace and the scenario are the bench's, wherever the
# program runs
row 0 "" "$luxbench" --cycles 1 --trace victim -- env -C sub "$w/lm"
grep -q '\] R B4 2 -> ' "$w/victim" && echo "ok   the trace is in the bench's folder" ||
  { echo "FAIL no trace in the bench's folder"; fail=1; }
rm -f "$w/victim"
row 0 "" "$luxbench" --cycles 1 --trace pipe -- env -C sub "$w/lm"
rm -f "$w/pipe"
row 0 "" "$luxbench" --cycles 1 sc.txt -- env -C sub "$w/lm"

# --- both: the trace's name becomes a link to the scenario after the
# bench's checks on the name, right before it opens the file: the file
# opened is refused. (The sanitizer runtime need not come first for that.)
swapped=(env LD_PRELOAD="$swap" SWAP_AT_OPEN_NAME=t.txt
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0")
row 2 "$B: --trace t.txt and the scenario sc.txt are the same file" \
  "${swapped[@]}" SWAP_AT_OPEN_TARGET=sc.txt "$board" --cycles 1 --trace t.txt --scenario sc.txt img.elf
rm -f "$w/t.txt"
row 2 "$L: --trace t.txt and the scenario sc.txt are the same file" \
  "${swapped[@]}" SWAP_AT_OPEN_TARGET=sc.txt "$luxbench" --cycles 1 --trace t.txt sc.txt -- ./lm
rm -f "$w/t.txt"

# --- both: a trace on another filesystem that holds the input's inode
# number is another file. Two fresh tmpfs number their first files alike;
# mounting them takes a user namespace.
mkdir "$w/fs-in" "$w/fs-out"
# two-fs.sh INPUT [COMMAND...]: the input copied to one, an empty t.txt made
# on the other, both at one inode number; then the command, whose trace must
# land in t.txt.
cat >"$w/two-fs.sh" <<'EOF_SH'
mount -t tmpfs tmpfs fs-in && mount -t tmpfs tmpfs fs-out || exit 90
cp "$1" fs-in/ && : >fs-out/t.txt || exit 91
[ "$(stat -c %i "fs-in/$1")" = "$(stat -c %i fs-out/t.txt)" ] || exit 92
shift
[ $# -eq 0 ] && exit 0
"$@" || exit
grep -q '\] R B4 2 -> ' fs-out/t.txt || exit 93
EOF_SH
if (cd "$w" && unshare -rm sh two-fs.sh sc.txt) 2>/dev/null; then
  row 0 "" unshare -rm sh two-fs.sh img.elf "$board" --cycles 1 --trace fs-out/t.txt fs-in/img.elf
  row 0 "" unshare -rm sh two-fs.sh sc.txt "$luxbench" --cycles 1 --trace fs-out/t.txt fs-in/sc.txt -- ./lm
else
  echo "skip one inode number on two filesystems: no user namespace with two fresh tmpfs here"
fi

# A trace written over a longer file keeps nothing of it.
for bench in board luxbench; do
  yes 'stale text of an earlier, longer trace' | head -c 1000000 >"$w/stale"
  if [ $bench = board ]; then
    row 0 "" "$board" --cycles 1 --trace stale img.elf
  else
    row 0 "" "$luxbench" --cycles 1 --trace stale -- ./lm
  fi
  if ! grep -q stale "$w/stale" && grep -q '\] R B4 2 -> ' "$w/stale"; then
    echo "ok   $bench: the trace replaced the longer file"
  else
    echo "FAIL $bench: the trace left bytes of the longer file"; fail=1
  fi
done

# The program's output appended to the trace's file: each line of either
# stays whole, as the trace is appended too.
row 0 "" "$luxbench" --cycles 1 -- ./lm
cp "$w/out" "$w/alone"
row 0 "" bash -c 'exec "$@" >>both' - "$luxbench" --cycles 1 --trace both -- ./lm
if grep -v '^\[' "$w/both" | cmp -s - "$w/alone" &&
  ! grep '^\[' "$w/both" | grep -Evq '^\[ *[0-9]+\.[0-9]{6}\] [A-Z]+ ' &&
  grep -q '\] R B4 2 -> ' "$w/both"; then
  echo "ok   the program's output and the trace share a file"
else
  echo "FAIL the program's output and the trace overwrote each other"; fail=1
fi

# A FIFO with a reader: each bench streams its trace into it, and the reader
# gets all of it, up to luxbench's last line.
for bench in board luxbench; do
  cat "$w/fifo" >"$w/from-fifo" &
  reader=$!
  # A reader waiting in its open counts as one: start the bench only once
  # cat sleeps there (it has nothing else to wait on before), or a loaded
  # machine has the bench find no reader yet. Bounded.
  for _ in $(seq 1 200); do
    [ "$(cat "/proc/$reader/comm" 2>/dev/null)" = cat ] &&
      [ "$(cut -d' ' -f3 "/proc/$reader/stat" 2>/dev/null)" = S ] && break
    sleep 0.05
  done
  if [ $bench = board ]; then
    row 0 "" "$board" --cycles 1 --trace fifo img.elf
  else
    row 0 "" "$luxbench" --cycles 1 --trace fifo -- ./lm
  fi
  # A bench that never opened the FIFO leaves cat waiting: end it.
  for _ in $(seq 1 300); do
    kill -0 "$reader" 2>/dev/null || break
    sleep 0.1
  done
  kill "$reader" 2>/dev/null || true
  wait "$reader" || true
  reader=
  if grep -Eq '^\[ *[0-9]+\.[0-9]{6}\] [WR] ' "$w/from-fifo" &&
    { [ $bench = board ] || tail -n 1 "$w/from-fifo" | grep -q '\] EXIT open '; }; then
    echo "ok   $bench: the reader got the trace"
  else
    echo "FAIL $bench: the reader got no trace"; fail=1
  fi
done

# A reader that leaves: the run ends as any failed trace write ends it, also
# when the write that finds it gone is the library's last, at the program's
# exit. The FIFO's one reader is the bench's descriptor 3, which the program
# closes.
for then in "exec ./lm" "exec true"; do
  row 125 "$L: cannot write the trace fifo: Broken pipe" \
    bash -c 'exec 3<>fifo; exec "$@"' - "$luxbench" --cycles 1 --trace fifo -- sh -c "exec 3<&-; $then"
done
exit $fail
