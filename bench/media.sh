#!/usr/bin/env bash
# The media programs headless against the ffmpeg command with the same
# settings, in the same run (medians of N runs, ratios):
#   1. 60 s of generated 1280x720 H.264 to H.264 (preset medium, CRF 23):
#      Reelform.exe video_convert against `ffmpeg -c:v libx264 -crf 23 -c:a aac`
#      (target <= 1.05);
#   2. stream-copy cut (10 s to 40 s) and merge of two files: Clipwright.exe
#      mode=keyframe / video_merge against `ffmpeg -c copy` (target <= 1.1);
#   3. 100 generated FLAC files to MP3 at 192 kbit/s: Tunesmith.exe flac2mp3
#      (files in parallel on the workers) against the command run one after
#      another (target <= 0.7);
#   4. reversing a 10-minute 720p video: Tintora.exe video_backrun's peak
#      resident memory (target <= 1 GB). Skipped unless MEDIA_BENCH_REVERSE=1
#      (it takes long on a small machine).
#
#   bench/media.sh [build dir] [runs]
# Default build dir build/release (targets reelform clipwright tintora tunesmith).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
runs="${2:-3}"
bin="$build/tools/media"
for p in Reelform Clipwright Tintora Tunesmith; do
  [ -x "$bin/$p.exe" ] || { echo "missing $bin/$p.exe (build the media targets)" >&2; exit 1; }
done
command -v ffmpeg > /dev/null || { echo "ffmpeg not installed" >&2; exit 1; }
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }
now_ms() { date +%s%3N; }
ratio() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN {printf "ratio %.2f (target <= %s)\n", a / b, t}'; }
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/media-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" ASAN_OPTIONS=detect_leaks=0
mkdir -p "$HOME" "$work/out"

# 1. Transcode.
ff -f lavfi -i testsrc2=duration=60:size=1280x720:rate=30 -f lavfi -i sine=duration=60 \
   -c:v libx264 -preset veryfast -crf 18 -pix_fmt yuv420p -c:a aac -shortest "$work/src.mp4"
ours=() theirs=()
for ((r = 0; r < runs; r++)); do
  rm -rf "$work/out"/*
  t0=$(now_ms)
  "$bin/Reelform.exe" --module video_convert --option format=mp4 --out "$work/out" "$work/src.mp4" > /dev/null
  t1=$(now_ms)
  ff -i "$work/src.mp4" -c:v libx264 -preset medium -crf 23 -c:a aac -b:a 128k "$work/out/ffmpeg.mp4"
  t2=$(now_ms)
  ours+=($((t1 - t0))) theirs+=($((t2 - t1)))
done
echo "H.264 to H.264, 60 s 720p: Reelform.exe $(median "${ours[@]}") ms, ffmpeg $(median "${theirs[@]}") ms"
ratio "$(median "${ours[@]}")" "$(median "${theirs[@]}")" 1.05

# 2. Stream-copy cut and merge.
ours=() theirs=()
for ((r = 0; r < runs; r++)); do
  rm -rf "$work/out"/*
  t0=$(now_ms)
  "$bin/Clipwright.exe" --module video_cut --option start=10 --option end=40 --option mode=keyframe \
    --out "$work/out" "$work/src.mp4" > /dev/null
  "$bin/Clipwright.exe" --module video_merge --out "$work/out" "$work/src.mp4" "$work/src.mp4" > /dev/null
  t1=$(now_ms)
  ff -ss 10 -to 40 -i "$work/src.mp4" -c copy "$work/out/cut.mp4"
  printf "file '%s'\nfile '%s'\n" "$work/src.mp4" "$work/src.mp4" > "$work/list.txt"
  ff -f concat -safe 0 -i "$work/list.txt" -c copy "$work/out/merge.mp4"
  t2=$(now_ms)
  ours+=($((t1 - t0))) theirs+=($((t2 - t1)))
done
echo "copy cut + merge: Clipwright.exe $(median "${ours[@]}") ms, ffmpeg -c copy $(median "${theirs[@]}") ms"
ratio "$(median "${ours[@]}")" "$(median "${theirs[@]}")" 1.1

# 3. 100 FLAC files to MP3.
mkdir -p "$work/flac"
ff -f lavfi -i sine=frequency=440:duration=20 "$work/flac/base.flac"
files=()
for i in $(seq -w 1 100); do
  cp "$work/flac/base.flac" "$work/flac/t$i.flac"
  files+=("$work/flac/t$i.flac")
done
rm "$work/flac/base.flac"
ours=() theirs=()
for ((r = 0; r < runs; r++)); do
  rm -rf "$work/out"/*
  t0=$(now_ms)
  "$bin/Tunesmith.exe" --module flac2mp3 --option bitrate=192k --out "$work/out" "${files[@]}" > /dev/null
  t1=$(now_ms)
  for f in "${files[@]}"; do ff -i "$f" -c:a libmp3lame -b:a 192k "$work/out/$(basename "$f" .flac).mp3"; done
  t2=$(now_ms)
  ours+=($((t1 - t0))) theirs+=($((t2 - t1)))
done
echo "100 FLAC to MP3: Tunesmith.exe $(median "${ours[@]}") ms, ffmpeg one by one $(median "${theirs[@]}") ms"
ratio "$(median "${ours[@]}")" "$(median "${theirs[@]}")" 0.7

# 4. Reverse memory.
if [ "${MEDIA_BENCH_REVERSE:-0}" = 1 ]; then
  ff -f lavfi -i testsrc2=duration=600:size=1280x720:rate=30 -f lavfi -i sine=duration=600 \
     -c:v libx264 -preset ultrafast -crf 23 -pix_fmt yuv420p -c:a aac -shortest "$work/long.mp4"
  rm -rf "$work/out"/*
  /usr/bin/time -f "%M" -o "$work/rss" "$bin/Tintora.exe" --module video_backrun --out "$work/out" \
    "$work/long.mp4" > /dev/null
  echo "reverse 10 min 720p: peak resident $(( $(cat "$work/rss") / 1024 )) MB (target <= 1024 MB)"
fi
