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
  # debugging Solvane on the board or under QEMU; JSON checks of the VS Code set-up
  gdb-multiarch python3
  # Raspberry Pi cross builds, run under user-mode emulation
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user
  # analysers and fuzzing
  clang libclang-rt-14-dev valgrind cppcheck clang-tidy
  # packaging checks
  dpkg-dev file lintian
  # the service unit: analysed, and run under systemd in a Debian 12 container
  systemd systemd-container debootstrap
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
