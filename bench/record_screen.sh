#!/usr/bin/env bash
# Screen recording of 1920x1080 at 30 frames a second for N seconds (60) on
# a private Xvfb whose screen keeps changing (FFmpeg's moving test picture
# shown in an SDL window when FFmpeg can, else a still screen, said so):
# Capturn.exe record_screen format=mkv. Prints the frames written and
# dropped (the recorder's note), the rate written, and the recorder's CPU
# (user + system over the wall time, in cores).
# Targets: >= 29 frames a second written, CPU <= 1.5 cores.
#
#   bench/record_screen.sh [build dir] [seconds]
# Default build dir build/release (target capturn).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
seconds="${2:-60}"
capturn="$build/tools/record/Capturn.exe"
[ -x "$capturn" ] || { echo "missing $capturn (build the capturn target)" >&2; exit 1; }
command -v Xvfb > /dev/null || { echo "Xvfb not installed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/record-bench.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" ASAN_OPTIONS=detect_leaks=0
mkdir -p "$HOME" "$work/out"

exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 2> /dev/null &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")"

# Something moving on the whole screen.
moving="a still screen"
ffmpeg -nostdin -hide_banner -loglevel quiet -re -f lavfi \
  -i "testsrc2=size=1920x1080:rate=30:duration=$((seconds + 30))" -pix_fmt yuv420p \
  -window_x 0 -window_y 0 -f sdl "moving" 2> /dev/null &
player=$!
pids+=($player)
sleep 2
kill -0 "$player" 2> /dev/null && moving="FFmpeg's test picture moving at 30 frames a second"

start=$(date +%s%N)
/usr/bin/time -f "%U %S" -o "$work/cpu" "$capturn" --module record_screen --option format=mkv \
  --option fps=30 --option pointer=yes --option "seconds=$seconds" --out "$work/out" > "$work/result"
end=$(date +%s%N)
note=$(awk -F'\t' '$1 == "note" {print $3}' "$work/result")
written=$(sed -n 's/^已写入 \([0-9]*\) 帧.*/\1/p' <<< "$note")
dropped=$(sed -n 's/.*丢帧 \([0-9]*\).*/\1/p' <<< "$note")
read -r user sys < "$work/cpu"
awk -v w="$written" -v d="$dropped" -v s="$seconds" -v u="$user" -v y="$sys" \
    -v ns="$((end - start))" -v what="$moving" 'BEGIN {
  wall = ns / 1e9
  printf "screen: %s\n", what
  printf "frames written %d, dropped %d in %d s: %.1f frames a second (target >= 29)\n", w, d, s, w / s
  printf "CPU %.2f cores (user %.1f s + system %.1f s over %.1f s; target <= 1.5)\n", (u + y) / wall, u, y, wall
}'
ls -l "$work/out"
