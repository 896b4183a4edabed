#!/usr/bin/env bash
# Compressing a picture-heavy PDF (10 pages, each a 2400x3200 photo at about
# 300 DPI) with Quillary.exe headless at its defaults, against Ghostscript's
# "/ebook" setting on the same file in the same run. Prints both sizes and
# the median times of N runs (targets: size at most Ghostscript's, time at
# most 1.5x).
#
#   bench/pdf_compress.sh [build dir] [runs]
# Default build dir build/release (cmake --build build/release --target quillary).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
runs="${2:-3}"
quillary="$build/tools/pdf/Quillary.exe"
[ -x "$quillary" ] || { echo "missing $quillary (build the quillary target)" >&2; exit 1; }
for c in gs qpdf ffmpeg pdfinfo; do
  command -v "$c" > /dev/null || { echo "$c not installed (ghostscript, qpdf, ffmpeg, poppler-utils)" >&2; exit 1; }
done
source "$root/bench/pdf_fixtures.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/pdf-compress-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" ASAN_OPTIONS=detect_leaks=0
mkdir -p "$HOME"
make_photo_pdf "$work/photos.pdf" 10

ours=() theirs=()
for ((r = 0; r < runs; r++)); do
  rm -rf "$work/out" && mkdir "$work/out"
  t0=$(now_ms)
  "$quillary" --module pdfcompress --out "$work/out" "$work/photos.pdf" > /dev/null
  t1=$(now_ms)
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dPDFSETTINGS=/ebook \
    -sOutputFile="$work/out/gs.pdf" "$work/photos.pdf"
  t2=$(now_ms)
  ours+=($((t1 - t0)))
  theirs+=($((t2 - t1)))
done
in_size=$(stat -c %s "$work/photos.pdf")
our_size=$(stat -c %s "$work/out/photos_压缩.pdf")
gs_size=$(stat -c %s "$work/out/gs.pdf")
pages=$(pdfinfo "$work/out/photos_压缩.pdf" | awk '/^Pages:/ {print $2}')
[ "$pages" = 10 ] || { echo "result has $pages pages" >&2; exit 1; }
m_ours=$(median "${ours[@]}")
m_theirs=$(median "${theirs[@]}")
echo "pdfcompress of $((in_size / 1024)) KB, 10 photo pages: Quillary.exe $((our_size / 1024)) KB in ${m_ours} ms," \
  "Ghostscript /ebook $((gs_size / 1024)) KB in ${m_theirs} ms (median of $runs)"
awk -v a="$our_size" -v b="$gs_size" -v ta="$m_ours" -v tb="$m_theirs" \
  'BEGIN {printf "size ratio %.2f (target <= 1.00), time ratio %.2f (target <= 1.50)\n", a / b, ta / tb}'
