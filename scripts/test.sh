#!/usr/bin/env bash
# Builds everything and runs every test: the host suite, the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, the host build again with
# Unix Makefiles in Release and with clang, and whatever further workflow
# presets exist (firmware, cross builds).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

# Makefiles build one job at a time unless told otherwise; give every build
# the cores this process may use (taskset and containers included).
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

for preset in $(cmake --list-presets=workflow 2>/dev/null | sed -n 's/^  "\([^"]*\)".*/\1/p'); do
  echo "=== workflow preset: $preset"
  cmake --workflow --preset "$preset" --fresh
done
