#!/usr/bin/env bash
# Installs the Debian packages the build, the benches and the tests need,
# skipping those already present. Safe to run again.
set -euo pipefail

packages=(
  # host build and tests
  cmake ninja-build make g++ pkg-config googletest libgtest-dev libgmock-dev
  # firmware image and its benches
  gcc-arm-none-eabi picolibc-arm-none-eabi libunicorn-dev qemu-system-arm
  # flashing and debugging Solvane over the board's ST-LINK
  openocd stlink-tools
  # Raspberry Pi cross builds, run under user-mode emulation
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user
  # analysers and fuzzing
  clang libclang-rt-14-dev valgrind cppcheck clang-tidy
  # the MQTT bridge and its tests on a real broker
  libmosquitto-dev mosquitto mosquitto-clients socat openssl nlohmann-json3-dev
  # packaging checks
  dpkg-dev file lintian
  # the Pi builds of the MQTT bridge: Debian's own arm64 and armhf libraries
  # (multiarch), whose symbols files give the package's Depends
  libmosquitto-dev:arm64 libmosquitto-dev:armhf libstdc++6:arm64 libstdc++6:armhf
  # the service unit: analysed, and run under systemd in a Debian 12 container
  systemd systemd-container debootstrap
)

# The Pi builds link Debian's own arm64 and armhf libraries (multiarch).
foreign_architectures=(arm64 armhf)

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi

added_architecture=0
for a in "${foreign_architectures[@]}"; do
  if ! dpkg --print-foreign-architectures | grep -qx "$a"; then
    "${sudo[@]}" dpkg --add-architecture "$a"
    added_architecture=1
  fi
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ] && [ "$added_architecture" -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
