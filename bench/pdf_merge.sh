#!/usr/bin/env bash
# Merging 200 generated PDFs (1 to 5 pages each) with Quillary.exe
# headless, against `qpdf --empty --pages ... -- out.pdf` on the same files
# in the same run. Quillary.exe flushes its result to disk before putting
# it under its name (a crash never leaves half a file); qpdf does not, so
# qpdf is timed with `sync` of its result as well, the like-for-like figure,
# and without it. Prints the median of N runs of each and the ratios
# (target: at most 1.1).
#
#   bench/pdf_merge.sh [build dir] [runs]
# Default build dir build/release (cmake --build build/release --target quillary).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
runs="${2:-5}"
quillary="$build/tools/pdf/Quillary.exe"
[ -x "$quillary" ] || { echo "missing $quillary (build the quillary target)" >&2; exit 1; }
command -v qpdf > /dev/null || { echo "qpdf not installed" >&2; exit 1; }
source "$root/bench/pdf_fixtures.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/pdf-merge-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" ASAN_OPTIONS=detect_leaks=0
mkdir -p "$work/in" "$HOME"
for pages in 1 2 3 4 5; do make_pdf "$work/base$pages.pdf" "$pages"; done
files=()
for i in $(seq -w 1 200); do
  cp "$work/base$(( (10#$i % 5) + 1 )).pdf" "$work/in/part$i.pdf"
  files+=("$work/in/part$i.pdf")
done

ours=() theirs=() synced=()
for ((r = 0; r < runs; r++)); do
  rm -rf "$work/out" && mkdir "$work/out"
  t0=$(now_ms)
  "$quillary" --module pdfmerge --out "$work/out" "${files[@]}" > /dev/null
  t1=$(now_ms)
  qpdf --empty --pages "${files[@]}" -- "$work/out/qpdf.pdf"
  t2=$(now_ms)
  sync "$work/out/qpdf.pdf"
  t3=$(now_ms)
  ours+=($((t1 - t0)))
  theirs+=($((t2 - t1)))
  synced+=($((t3 - t1)))
done
got=$(pdfinfo "$work/out/part001_合并.pdf" | awk '/^Pages:/ {print $2}')
want=$(pdfinfo "$work/out/qpdf.pdf" | awk '/^Pages:/ {print $2}')
[ "$got" = "$want" ] || { echo "page counts differ: $got vs $want" >&2; exit 1; }
m_ours=$(median "${ours[@]}")
m_theirs=$(median "${theirs[@]}")
m_synced=$(median "${synced[@]}")
echo "pdfmerge of 200 files ($got pages): Quillary.exe ${m_ours} ms, qpdf ${m_synced} ms with sync," \
  "${m_theirs} ms without (median of $runs)"
awk -v a="$m_ours" -v b="$m_synced" -v c="$m_theirs" \
  'BEGIN {printf "ratio %.2f to qpdf with sync (target <= 1.10), %.2f without\n", a / b, a / c}'
