#!/usr/bin/env bash
# Generated JPEG photos to WebP at quality 80 with Pixmorph.exe headless
# (files spread over the workers), against the `vips` command in a shell
# loop in the same run. Prints the median of N runs of each, the ratio
# (target: at most 1.0) and Pixmorph's peak resident memory (target: at most
# 200 MB for the batch).
#
#   bench/picture_webp.sh [build dir] [runs] [photos] [megapixels]
# Defaults: build/release (cmake --build build/release --target pixmorph),
# 3 runs, 100 photos of 12 megapixels.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
runs="${2:-3}"
photos="${3:-100}"
mp="${4:-12}"
pixmorph="$build/tools/picture/Pixmorph.exe"
[ -x "$pixmorph" ] || { echo "missing $pixmorph (build the pixmorph target)" >&2; exit 1; }
command -v vips > /dev/null || { echo "libvips-tools not installed" >&2; exit 1; }
source "$root/bench/pdf_fixtures.sh"  # median, now_ms

work=$(mktemp -d "${TMPDIR:-/tmp}/picture-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" ASAN_OPTIONS=detect_leaks=0
mkdir -p "$HOME" "$work/in"

# One photo-like picture (smooth colours plus noise), copied under each name:
# the decoder does the same work for every file.
w=$(awk -v mp="$mp" 'BEGIN {printf "%d", sqrt(mp * 1e6 * 4 / 3)}')
h=$((w * 3 / 4))
vips gaussnoise "$work/noise.v" "$w" "$h" --mean 128 --sigma 30
vips bandjoin "$work/noise.v $work/noise.v $work/noise.v" "$work/rgb.v"
vips cast "$work/rgb.v" "$work/photo.jpg[Q=92]" uchar
for ((i = 0; i < photos; i++)); do cp "$work/photo.jpg" "$work/in/photo$i.jpg"; done

ours=() theirs=() peak=0
for ((r = 0; r < runs; r++)); do
  rm -rf "$work/out" "$work/cli" && mkdir "$work/out" "$work/cli"
  t0=$(now_ms)
  /usr/bin/time -f %M -o "$work/rss" "$pixmorph" --module pic_formatconvert --option format=webp \
    --option quality=80 --out "$work/out" "$work/in"/*.jpg > /dev/null
  t1=$(now_ms)
  for f in "$work/in"/*.jpg; do
    b=$(basename "$f" .jpg)
    vips copy "$f" "$work/cli/$b.webp[Q=80,strip]"
  done
  t2=$(now_ms)
  ours+=($((t1 - t0)))
  theirs+=($((t2 - t1)))
  kb=$(cat "$work/rss")
  [ "$kb" -gt "$peak" ] && peak=$kb
done
[ "$(ls "$work/out" | wc -l)" = "$photos" ] || { echo "Pixmorph wrote $(ls "$work/out" | wc -l) files" >&2; exit 1; }
m_ours=$(median "${ours[@]}")
m_theirs=$(median "${theirs[@]}")
echo "$photos JPEG photos of ${w}x${h} to WebP Q80 on $(nproc) cores: Pixmorph.exe ${m_ours} ms, vips loop ${m_theirs} ms (median of $runs)"
awk -v a="$m_ours" -v b="$m_theirs" 'BEGIN {printf "ratio %.2f (target <= 1.00)\n", a / b}'
echo "Pixmorph.exe peak resident memory $((peak / 1024)) MB (target <= 200)"
