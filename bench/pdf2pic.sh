#!/usr/bin/env bash
# A 50-page PDF to PNG pictures at 150 DPI with Paginex.exe headless (pages
# spread over the workers), against `pdftoppm -r 150 -png` in the same run.
# Prints the median of N runs of each and the ratio (target: at most 0.8).
#
#   bench/pdf2pic.sh [build dir] [runs]
# Default build dir build/release (cmake --build build/release --target paginex).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
runs="${2:-3}"
paginex="$build/tools/pdf/Paginex.exe"
[ -x "$paginex" ] || { echo "missing $paginex (build the paginex target)" >&2; exit 1; }
command -v pdftoppm > /dev/null || { echo "poppler-utils not installed" >&2; exit 1; }
source "$root/bench/pdf_fixtures.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/pdf2pic-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" ASAN_OPTIONS=detect_leaks=0
mkdir -p "$HOME"
make_pdf "$work/doc.pdf" 50

ours=() theirs=()
for ((r = 0; r < runs; r++)); do
  rm -rf "$work/out" "$work/ppm" && mkdir "$work/out" "$work/ppm"
  t0=$(now_ms)
  "$paginex" --module pdf2pic --option dpi=150 --out "$work/out" "$work/doc.pdf" > /dev/null
  t1=$(now_ms)
  pdftoppm -r 150 -png "$work/doc.pdf" "$work/ppm/page"
  t2=$(now_ms)
  ours+=($((t1 - t0)))
  theirs+=($((t2 - t1)))
done
n_ours=$(ls "$work/out" | wc -l)
n_theirs=$(ls "$work/ppm" | wc -l)
[ "$n_ours" = 50 ] && [ "$n_theirs" = 50 ] || { echo "picture counts: $n_ours vs $n_theirs" >&2; exit 1; }
m_ours=$(median "${ours[@]}")
m_theirs=$(median "${theirs[@]}")
echo "pdf2pic of 50 pages at 150 DPI on $(nproc) cores: Paginex.exe ${m_ours} ms, pdftoppm ${m_theirs} ms (median of $runs)"
awk -v a="$m_ours" -v b="$m_theirs" 'BEGIN {printf "ratio %.2f (target <= 0.80)\n", a / b}'
