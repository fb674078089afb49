#!/usr/bin/env bash
# Builds everything and runs every test: the host suite, the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, and whatever further
# workflow presets exist (firmware, cross builds).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

for preset in $(cmake --list-presets=workflow 2>/dev/null | sed -n 's/^  "\([^"]*\)".*/\1/p'); do
  echo "=== workflow preset: $preset"
  cmake --workflow --preset "$preset" --fresh
done
