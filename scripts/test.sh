#!/usr/bin/env bash
# Sets up a fresh machine, builds the debug (sanitizer) build and runs every
# test. GUI tests need a display, so the whole run sits under one Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset debug
cmake --build --preset debug --parallel "$(nproc)"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
# Sanitizer builds: see scripts/ubsan.supp (also set per test by CMake).
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-suppressions=$(pwd)/scripts/ubsan.supp}"
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --preset debug --parallel "$(nproc)" "$@"
