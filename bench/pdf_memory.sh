#!/usr/bin/env bash
# A 1,000-page PDF (each page its own 800x1000 photo, about 100 MB in all)
# split into parts of 100 pages and the parts merged back with Quillary.exe
# headless. Prints each step's peak resident memory against the file's size
# (target: at most 2x the file size).
#
#   bench/pdf_memory.sh [build dir]
# Default build dir build/release (cmake --build build/release --target quillary).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
quillary="$build/tools/pdf/Quillary.exe"
[ -x "$quillary" ] || { echo "missing $quillary (build the quillary target)" >&2; exit 1; }
for c in qpdf ffmpeg pdfinfo /usr/bin/time; do
  command -v "$c" > /dev/null || { echo "$c not installed (qpdf, ffmpeg, poppler-utils, time)" >&2; exit 1; }
done
source "$root/bench/pdf_fixtures.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/pdf-memory-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" ASAN_OPTIONS=detect_leaks=0
mkdir -p "$HOME" "$work/parts" "$work/merged"
make_photo_pdf "$work/big.pdf" 1000 800x1000 20
size_kb=$(( $(stat -c %s "$work/big.pdf") / 1024 ))

# peak_kb <command...>: runs it, prints its peak resident set in KB.
peak_kb() { /usr/bin/time -f '%M' -o "$work/peak" "$@" > /dev/null && cat "$work/peak"; }

split_kb=$(peak_kb "$quillary" --module pdfsplit --option every=100 --out "$work/parts" "$work/big.pdf")
parts=("$work"/parts/*.pdf)
[ "${#parts[@]}" = 10 ] || { echo "split gave ${#parts[@]} parts" >&2; exit 1; }
merge_kb=$(peak_kb "$quillary" --module pdfmerge --out "$work/merged" "${parts[@]}")
pages=$(pdfinfo "$work"/merged/*.pdf | awk '/^Pages:/ {print $2}')
[ "$pages" = 1000 ] || { echo "merged file has $pages pages" >&2; exit 1; }
echo "1,000 pages, ${size_kb} KB: split peak ${split_kb} KB, merge peak ${merge_kb} KB"
awk -v s="$split_kb" -v m="$merge_kb" -v f="$size_kb" \
  'BEGIN {printf "split %.2fx, merge %.2fx the file size (target <= 2.00)\n", s / f, m / f}'
