#!/usr/bin/env bash
# A Debian 12 system container under systemd-nspawn, for tests that need a
# real systemd: boot it, run commands in it, tear it down however the test
# ends. The root is built once with debootstrap and cached outside the build
# tree, so a fresh clone on the same machine reuses it; each run boots a
# throw-away copy (--ephemeral), the cache is never written to.
#
#   container.sh root
#       make sure the cached root exists; print its path
#   container.sh run [--include PKG,...] [--bind-ro SRC:DST]... [--deb FILE]...
#                    -- COMMAND [ARG...]
#       boot a container on a copy of the root (with the Debian packages of
#       --include in it: a root cached for each such list), with the binds,
#       install the .deb files with dpkg, then run COMMAND on the host with
#         CT_EXEC   a command that runs its arguments inside the container
#                   ("$CT_EXEC" systemctl start foo), as root, no terminal
#         CT_LEADER the container's init process, seen from the host
#       and power the container off afterwards; the status is COMMAND's.
#       77 when this machine cannot boot containers at all (not root, no
#       systemd-nspawn).
#   container.sh exec LEADER COMMAND [ARG...]
#       what CT_EXEC runs
#
# Settings (environment):
#   LUXMON_CONTAINER_CACHE  the cached root (default /var/cache/luxmon/bookworm-root,
#                           then -PKG-... for each package included)
#   LUXMON_CONTAINER_INCLUDE packages for the root, as for --include
#   LUXMON_CONTAINER_MIRROR the Debian archive (default: the first bookworm
#                           main source in /etc/apt, else deb.debian.org)
#   LUXMON_CONTAINER_BOOT_TIMEOUT seconds for boot and for power-off (default 120)
#   LUXMON_CONTAINER_RUN_TIMEOUT  seconds COMMAND may take (default 600); keep
#                           the test's own time limit above boot + run + power-off
set -euo pipefail

self=$(readlink -f "$0")
# What the root holds beyond minbase: the service manager and the journal,
# and the D-Bus broker systemctl and journalctl expect to find; then what a
# test asks for (LUXMON_CONTAINER_INCLUDE or run --include), each such set
# a root of its own, since the container has no network to install from.
set_root() {
  local extra=$1
  extra=$(printf '%s' "$extra" | tr ', ' '\n\n' | sed '/^$/d' | sort -u | paste -sd, -)
  root_packages=systemd,systemd-sysv,dbus${extra:+,$extra}
  cache=${LUXMON_CONTAINER_CACHE:-/var/cache/luxmon/bookworm-root${extra:+-${extra//,/-}}}
}
set_root "${LUXMON_CONTAINER_INCLUDE:-}"
boot_timeout=${LUXMON_CONTAINER_BOOT_TIMEOUT:-120}
run_timeout=${LUXMON_CONTAINER_RUN_TIMEOUT:-600}

say() { printf 'container: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

mirror() {
  if [ -n "${LUXMON_CONTAINER_MIRROR:-}" ]; then
    printf '%s\n' "$LUXMON_CONTAINER_MIRROR"
    return
  fi
  local f uri="" suites="" comps="" line
  # deb822 sources first (Debian 12's default), then one-line sources.
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -r "$f" ] || continue
    uri="" suites="" comps=""
    while IFS= read -r line || [ -n "$line" ]; do
      case $line in
        URIs:*) uri=${line#URIs:} ;;
        Suites:*) suites=${line#Suites:} ;;
        Components:*) comps=${line#Components:} ;;
        "")
          if [[ " $suites " == *" bookworm "* && " $comps " == *" main "* ]]; then
            set -- $uri; printf '%s\n' "$1"; return
          fi
          uri="" suites="" comps="" ;;
      esac
    done < "$f"
    if [[ " $suites " == *" bookworm "* && " $comps " == *" main "* ]]; then
      set -- $uri; printf '%s\n' "$1"; return
    fi
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -r "$f" ] || continue
    uri=$(awk '$1 == "deb" && $0 ~ / bookworm .*main/ { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' "$f")
    if [ -n "$uri" ]; then printf '%s\n' "$uri"; return; fi
  done
  printf '%s\n' http://deb.debian.org/debian
}

# Built in a temporary folder beside the cache and renamed into place, so a
# root that exists is whole: an interrupted build leaves only a temporary
# folder, which the next build removes.
ensure_root() {
  if [ -x "$cache/usr/lib/systemd/systemd" ] && [ -f "$cache/.luxmon-root-complete" ]; then
    printf '%s\n' "$cache"
    return
  fi
  command -v debootstrap >/dev/null || die "debootstrap is not installed (scripts/setup.sh installs it)"
  local parent tmp src
  parent=$(dirname "$cache")
  mkdir -p "$parent"
  # One builder at a time: a second test waits for the first one's root.
  exec 9>"$parent/.$(basename "$cache").lock"
  flock -w 1800 9 || die "timed out waiting for another build of $cache"
  if [ -x "$cache/usr/lib/systemd/systemd" ] && [ -f "$cache/.luxmon-root-complete" ]; then
    printf '%s\n' "$cache"
    return
  fi
  rm -rf "$parent/.$(basename "$cache").tmp."*
  tmp=$(mktemp -d "$parent/.$(basename "$cache").tmp.XXXXXX")
  src=$(mirror)
  say "building $cache from $src (once)"
  if ! timeout 600 debootstrap --variant=minbase --include="$root_packages" \
        bookworm "$tmp" "$src" >"$tmp.log" 2>&1; then
    tail -n 20 "$tmp.log" >&2
    rm -rf "$tmp" "$tmp.log"
    die "debootstrap failed"
  fi
  rm -f "$tmp.log"
  # No downloaded packages kept, no host name of its own, and a machine ID
  # made at each boot (the ephemeral copy gets a fresh one).
  rm -rf "$tmp"/var/cache/apt/archives/*.deb "$tmp"/var/lib/apt/lists/*_*
  : > "$tmp/etc/machine-id"
  printf 'luxmon-ct\n' > "$tmp/etc/hostname"
  chmod 755 "$tmp"   # mktemp made it 0700: a root only root could enter
  touch "$tmp/.luxmon-root-complete"
  rm -rf "$cache"
  mv "$tmp" "$cache"
  printf '%s\n' "$cache"
}

can_boot() {
  [ "$(id -u)" -eq 0 ] || { say "not root: cannot boot a container"; return 1; }
  command -v systemd-nspawn >/dev/null || { say "systemd-nspawn is not installed"; return 1; }
  command -v nsenter >/dev/null || { say "nsenter is not installed"; return 1; }
}

# The container's init: the process under systemd-nspawn that lives in a PID
# namespace of its own.
find_leader() {
  local nspawn=$1 pid ours
  ours=$(readlink /proc/self/ns/pid)
  for pid in $(ps -o pid= --ppid "$nspawn" 2>/dev/null) ; do
    if [ "$(readlink "/proc/$pid/ns/pid" 2>/dev/null)" != "$ours" ] && [ -n "$(readlink "/proc/$pid/ns/pid" 2>/dev/null)" ]; then
      printf '%s\n' "$pid"; return 0
    fi
    # nspawn may keep an intermediate process between itself and init.
    local child
    for child in $(ps -o pid= --ppid "$pid" 2>/dev/null); do
      if [ "$(readlink "/proc/$child/ns/pid" 2>/dev/null)" != "$ours" ] && [ -n "$(readlink "/proc/$child/ns/pid" 2>/dev/null)" ]; then
        printf '%s\n' "$child"; return 0
      fi
    done
  done
  return 1
}

ct_exec() {
  local leader=$1; shift
  # Inside: the container's namespaces, root directory and working folder,
  # and the PATH of a Debian root shell.
  nsenter --target "$leader" --mount --uts --ipc --net --pid --cgroup --root --wd \
    env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
        SYSTEMD_PAGER= SYSTEMD_COLORS=0 "$@"
}

run() {
  local binds=() debs=()
  while [ $# -gt 0 ]; do
    case $1 in
      --bind-ro) binds+=("--bind-ro=$(readlink -f "${2%%:*}"):${2#*:}"); shift 2 ;;
      --deb) debs+=("$(readlink -f "$2")"); shift 2 ;;
      --include) set_root "$2"; shift 2 ;;
      --) shift; break ;;
      *) die "unknown option $1" ;;
    esac
  done
  [ $# -gt 0 ] || die "no command to run"
  can_boot || exit 77
  local root status=0 d
  work="" nspawn="" leader=""
  root=$(ensure_root)
  work=$(mktemp -d /tmp/luxmon-ct.XXXXXX)
  nspawn=""
  cleanup() {
    if [ -n "$nspawn" ] && kill -0 "$nspawn" 2>/dev/null; then
      # An orderly power-off first, then the container's init killed.
      if [ -n "${leader:-}" ]; then kill -RTMIN+4 "$leader" 2>/dev/null || true; fi
      local i
      for i in $(seq 1 "$boot_timeout"); do
        kill -0 "$nspawn" 2>/dev/null || break
        sleep 1
      done
      if kill -0 "$nspawn" 2>/dev/null; then
        say "container did not power off in ${boot_timeout} s: killing it"
        # Its init first: killed alone, nspawn would leave the container running.
        if [ -n "${leader:-}" ]; then kill -KILL "$leader" 2>/dev/null || true; fi
        sleep 1
        kill -KILL "$nspawn" 2>/dev/null || true
        wait "$nspawn" 2>/dev/null || true
      fi
    fi
    rm -rf "$work"
  }
  trap cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  mkdir -p "$work/debs"
  for d in "${debs[@]}"; do cp "$d" "$work/debs/"; done
  # No network of its own, no registration with a machine manager the host
  # may not run, the console to a log file; the copy goes when nspawn ends.
  systemd-nspawn --quiet --boot --ephemeral --directory="$root" --register=no \
    --private-network --console=passive --keep-unit \
    --machine="luxmon-ct-$$" --bind-ro="$work/debs:/run/host-debs" "${binds[@]}" \
    >"$work/console.log" 2>&1 </dev/null &
  nspawn=$!
  local i

  for i in $(seq 1 $((boot_timeout * 10))); do
    kill -0 "$nspawn" 2>/dev/null || { cat "$work/console.log" >&2; die "systemd-nspawn ended at start"; }
    leader=$(find_leader "$nspawn") && break
    sleep 0.1
  done
  [ -n "$leader" ] || { cat "$work/console.log" >&2; die "no container init after ${boot_timeout} s"; }
  # Booted: the service manager has finished its start-up jobs. "degraded"
  # (a unit that does not fit a container failed) is booted as well.
  # Until its private socket exists, systemctl finds the manager "offline"
  # and --wait does not wait; so ask again until it answers.
  local state=""
  for i in $(seq 1 $((boot_timeout * 2))); do
    state=$(timeout 10 "$self" exec "$leader" systemctl is-system-running --wait 2>/dev/null) || true
    case $state in running|degraded) break ;; esac
    sleep 0.5
  done
  case $state in
    running|degraded) ;;
    *)
      cat "$work/console.log" >&2
      die "container not booted after ${boot_timeout} s (state '${state}')" ;;
  esac
  if [ "${#debs[@]}" -gt 0 ]; then
    timeout 300 "$self" exec "$leader" sh -c 'dpkg -i /run/host-debs/*.deb' >"$work/dpkg.log" 2>&1 || {
      cat "$work/dpkg.log" >&2; die "dpkg -i failed in the container"; }
  fi
  # Bounded here, so that the teardown below still runs when a test hangs:
  # killed from outside with SIGKILL, nspawn would leave the container
  # running and its copy of the root behind.
  # One file to run, so "$CT_EXEC" can be quoted like any command.
  printf '#!/bin/sh\nexec "%s" exec %s "$@"\n' "$self" "$leader" > "$work/ct-exec"
  chmod 755 "$work/ct-exec"
  CT_EXEC=$work/ct-exec CT_LEADER=$leader timeout "$run_timeout" "$@" || status=$?
  [ "$status" -ne 124 ] || say "the command did not end in ${run_timeout} s"
  return "$status"
}

case ${1:-} in
  root) can_boot || exit 77; ensure_root ;;
  run) shift; run "$@" ;;
  exec) shift; leader=$1; shift; ct_exec "$leader" "$@" ;;
  *) die "usage: container.sh root | run [--include PKG,...] [--bind-ro SRC:DST]... [--deb FILE]... -- COMMAND... | exec LEADER COMMAND..." ;;
esac
