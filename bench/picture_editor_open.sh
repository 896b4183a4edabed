#!/usr/bin/env bash
# Capture editor opening: Lumicraft.exe started as the hub starts it after a
# capture, until the picture shows in the editor (target: at most 300 ms),
# for a full-HD and a 4K screen capture (PNG). Prints the median of N runs.
# Without $DISPLAY it runs itself under xvfb-run.
#
#   bench/picture_editor_open.sh [build dir] [runs] [other Lumicraft.exe]
# Defaults: build/release (targets lumicraft and picture_editor_open), 5 runs.
# With another Lumicraft.exe (a copy from an earlier build, say), that one is
# timed on the same pictures right after, for a before/after in one run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
runs="${2:-5}"
other="${3:-}"
[ -z "$other" ] || other=$(realpath "$other")
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$build" "$runs" $other
fi
lumicraft="$build/tools/picture/Lumicraft.exe"
driver="$build/bench/picture_editor_open"
[ -x "$lumicraft" ] && [ -x "$driver" ] || { echo "build the lumicraft and picture_editor_open targets" >&2; exit 1; }
command -v vips > /dev/null || { echo "libvips-tools not installed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/editor-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
  XDG_RUNTIME_DIR="$work/run" NO_AT_BRIDGE=1 ASAN_OPTIONS=detect_leaks=0
mkdir -p "$HOME" "$work/run" && chmod 700 "$work/run"

# Two pictures per size: a screen-like one (smooth shading, flat panels)
# and photo noise, the slowest kind to decode. A plain block in the middle
# tells the driver the picture is on screen.
for size in 1920x1080 3840x2160; do
  w=${size%x*} h=${size#*x}
  vips perlin "$work/p.v" "$w" "$h" --cell-size 256 --uchar
  vips bandjoin "$work/p.v $work/p.v $work/p.v" "$work/screen.v"
  vips gaussnoise "$work/n.v" "$w" "$h" --mean 200 --sigma 20
  vips bandjoin "$work/n.v $work/n.v $work/n.v" "$work/rgb.v"
  vips cast "$work/rgb.v" "$work/noise.v" uchar
  for kind in screen noise; do
  vips draw_rect "$work/$kind.v" "51 102 204" $((w * 3 / 10)) $((h * 3 / 10)) $((w * 4 / 10)) $((h * 4 / 10)) --fill
  vips copy "$work/$kind.v" "$work/${kind}_$size.png"
  ms=$("$driver" "$lumicraft" "$work/${kind}_$size.png" 3366cc "$runs")
  echo "editor shows a $size $kind capture (PNG $(($(stat -c %s "$work/${kind}_$size.png") / 1024)) KB) after $ms ms (median of $runs; target <= 300)"
  if [ -n "$other" ]; then
    ms=$("$driver" "$other" "$work/${kind}_$size.png" 3366cc "$runs")
    echo "  $other: $ms ms"
  fi
  done
done
