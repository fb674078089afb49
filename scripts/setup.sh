#!/usr/bin/env bash
# Installs the Debian packages the build, the benches and the tests need,
# skipping those already present. Safe to run again.
#
# Prints one line per step; the package manager's own output goes to a log
# file it names (SETUP_LOG, default build/setup.log), and its last lines are
# shown only when a step fails.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # host build and tests
  cmake ninja-build make g++ pkg-config googletest libgtest-dev libgmock-dev
  # firmware image and its benches
  gcc-arm-none-eabi picolibc-arm-none-eabi libunicorn-dev qemu-system-arm
  # flashing and debugging Solvane over the board's ST-LINK
  openocd stlink-tools
  # debugging Solvane on the board or under QEMU; JSON checks of the VS Code set-up
  gdb-multiarch python3
  # Raspberry Pi cross builds, run under user-mode emulation
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user
  # analysers and fuzzing
  clang libclang-rt-14-dev valgrind cppcheck clang-tidy
  # the MQTT bridge and its tests on a real broker
  libmosquitto-dev mosquitto mosquitto-clients socat openssl nlohmann-json3-dev
  # the session tests' own network namespaces (a name server that never answers)
  iproute2
  # packaging checks
  dpkg-dev file lintian
  # the Pi builds of the MQTT bridge: Debian's own arm64 and armhf libraries
  # (multiarch), whose symbols files give the package's Depends
  libmosquitto-dev:arm64 libmosquitto-dev:armhf libstdc++6:arm64 libstdc++6:armhf
  # the service unit: analysed, and run under systemd in a Debian 12 container
  systemd systemd-container debootstrap
  # the demo's plot of applied against reported light
  gnuplot-nox
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all ${#packages[@]} Debian packages present"
  exit 0
fi

log=${SETUP_LOG:-build/setup.log}
mkdir -p "$(dirname "$log")"
: >"$log"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive

# One step: its line, its output into the log; on failure the log's tail.
step() {
  local what=$1 status=0
  shift
  echo "setup: $what"
  echo "=== $what: $*" >>"$log"
  "$@" </dev/null >>"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "setup: failed (status $status); the last lines of $log:" >&2
    tail -n 20 "$log" >&2
    exit "$status"
  fi
}

echo "setup: ${#missing[@]} of ${#packages[@]} Debian packages missing: ${missing[*]} (log: $log)"
# The Pi builds' libraries are the target's own Debian packages (multiarch).
for arch in arm64 armhf; do
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    step "adding the architecture $arch" "${sudo[@]}" dpkg --add-architecture "$arch"
  fi
done
step "updating the package lists" "${sudo[@]}" apt-get update -q
step "installing ${#missing[@]} packages" \
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
echo "setup: done"
