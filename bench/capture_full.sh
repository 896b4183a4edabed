#!/usr/bin/env bash
# Capture engine figures: full-screen capture to a PNG file against
# ImageMagick's "import -window root" on the same screen in the same run
# (goal: at most 1.0x), and the start-to-overlay latency.
#
#   bench/capture_full.sh [build folder] [runs]
#
# Needs the targets scrivo_engine, capture_pattern_window and capture_bench.
# Runs under xvfb-run (1920x1080) when no DISPLAY is set. Use the release
# preset for numbers worth quoting; a sanitizer build slows the engine.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/build_folder.sh"
build=$(bench_build_folder "${1:-}" bench/capture_bench)
runs="${2:-10}"
for t in capture/engine/Scrivo.exe capture/capture_pattern_window bench/capture_bench; do
  [[ -x "$build/$t" ]] || { echo "missing $build/$t; build it first" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work" ASAN_OPTIONS=detect_leaks=0
wrap=()
if [[ -z "${DISPLAY:-}" ]]; then wrap=(xvfb-run -a -s "-screen 0 1920x1080x24"); fi
"${wrap[@]}" "$build/bench/capture_bench" "$build/capture/engine/Scrivo.exe" \
  "$build/capture/capture_pattern_window" "$runs"
