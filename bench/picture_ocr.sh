#!/usr/bin/env bash
# OCR of generated text pages with Lumicraft.exe headless (pages spread over
# the workers) against the `tesseract` command on the same files one after
# another, in the same run. Prints the median of N runs of each, the ratio
# (target: at most 0.7) and whether both read the same text.
#
#   bench/picture_ocr.sh [build dir] [runs] [pages] [lang]
# Defaults: build/release (target lumicraft), 3 runs, 10 pages, eng.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
runs="${2:-3}"
pages="${3:-10}"
lang="${4:-eng}"
lumicraft="$build/tools/picture/Lumicraft.exe"
[ -x "$lumicraft" ] || { echo "missing $lumicraft (build the lumicraft target)" >&2; exit 1; }
command -v vips > /dev/null || { echo "libvips-tools not installed" >&2; exit 1; }
command -v tesseract > /dev/null || { echo "tesseract-ocr not installed" >&2; exit 1; }
source "$root/bench/pdf_fixtures.sh"  # median, now_ms

cores=$(nproc)  # before OMP_THREAD_LIMIT, which nproc obeys
work=$(mktemp -d "${TMPDIR:-/tmp}/ocr-bench.XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" ASAN_OPTIONS=detect_leaks=0 OMP_THREAD_LIMIT=1
mkdir -p "$HOME" "$work/in"

# Pages of plain prose at 300 DPI (A4 width), each with its own words.
words=(report garden window silver market engine river yellow planet simple
       number travel summer letter orange bridge winter forest animal doctor)
for ((p = 0; p < pages; p++)); do
  text=""
  for ((line = 0; line < 30; line++)); do
    row=""
    for ((k = 0; k < 8; k++)); do row+="${words[$(((p * 7 + line * 3 + k * 5) % 20))]} "; done
    text+="Line $((line + 1)) of page $((p + 1)): $row"$'\n'
  done
  vips text "$work/t.v" "$text" --width 2200 --dpi 300 --font "DejaVu Sans 10"
  vips invert "$work/t.v" "$work/i.v"
  vips embed "$work/i.v" "$work/in/page$p.png" 150 150 2480 3508 --extend white
done

ours=() theirs=()
for ((r = 0; r < runs; r++)); do
  rm -rf "$work/out" "$work/cli" && mkdir "$work/out" "$work/cli"
  t0=$(now_ms)
  "$lumicraft" --module ocr_text --option lang="$lang" --out "$work/out" "$work/in"/*.png > /dev/null
  t1=$(now_ms)
  for f in "$work/in"/*.png; do
    tesseract "$f" "$work/cli/$(basename "$f" .png)" -l "$lang" --oem 1 > /dev/null 2>&1
  done
  t2=$(now_ms)
  ours+=($((t1 - t0)))
  theirs+=($((t2 - t1)))
done
same=0
for f in "$work/in"/*.png; do
  b=$(basename "$f" .png)
  # The same words, in any order: the command's page layout analysis may
  # split the lines into columns and read those one after the other.
  if [ "$(tr -s ' \n\f' '\n' < "$work/out/$b.txt" | sort)" = \
       "$(tr -s ' \n\f' '\n' < "$work/cli/$b.txt" | sort)" ]; then same=$((same + 1)); fi
done
m_ours=$(median "${ours[@]}")
m_theirs=$(median "${theirs[@]}")
echo "$pages text pages (A4, 300 DPI, $lang) on $cores cores: Lumicraft.exe ${m_ours} ms, tesseract one after another ${m_theirs} ms (median of $runs)"
awk -v a="$m_ours" -v b="$m_theirs" 'BEGIN {printf "ratio %.2f (target <= 0.70)\n", a / b}'
echo "same words on $same of $pages pages"
[ -n "${KEEP:-}" ] && echo "files kept in $work"
