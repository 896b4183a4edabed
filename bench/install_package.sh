#!/usr/bin/env bash
# Installing a 200 MB package from the local web service the way the hub
# does (download service, scratch folder, unpacking into the category
# folder, install record), against `curl -o` plus `unzip` of the same file
# in the same run. Prints both times (median of N runs) and the ratio.
#
#   bench/install_package.sh [build dir] [runs]
# The build dir needs tovu_service and cloud_install_bench built
# (default build/release: cmake --build build/release --target tovu_service cloud_install_bench).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
runs="${2:-5}"
source "$root/bench/lib/package_service.sh"
package_bench_setup "$build" install-bench

# 200 MB of content: programs-like incompressible data and compressible text.
src="$work/src"
mkdir -p "$src/sub"
for i in 1 2 3; do head -c $((50 * 1024 * 1024)) /dev/urandom > "$src/part$i.exe"; done
(yes "Tovu package benchmark line of compressible text 0123456789" || true) | head -c $((50 * 1024 * 1024)) > "$src/sub/data.txt"
(cd "$src" && zip -q -1 -r "$work/packages/pdf_tools.zip" .)
echo "package: $(du -h "$work/packages/pdf_tools.zip" | cut -f1) ($(du -sh "$src" | cut -f1) unpacked)"

start_package_service

now() { date +%s%N; }
bases=() hubs=()
for run in $(seq "$runs"); do
  rm -rf "$work/base" "$work/inst" "$TMPDIR"/*
  mkdir -p "$work/base" "$work/inst"
  t0=$(now)
  curl -s --fail --cacert "$ca" -o "$work/base/pdf_tools.zip" "$url"
  unzip -q -o "$work/base/pdf_tools.zip" -d "$work/base/pdf_tools"
  t1=$(now)
  "$driver" "$work/inst" "$url" "$ca" 2> "$work/driver.log" || { cat "$work/driver.log" >&2; exit 1; }
  t2=$(now)
  cmp -s "$src/part1.exe" "$work/inst/pdf_tools/part1.exe" || { echo "installed file differs" >&2; exit 1; }
  base=$(( (t1 - t0) / 1000000 )) hub=$(( (t2 - t1) / 1000000 ))
  echo "run $run: curl+unzip ${base} ms, hub install ${hub} ms"
  bases+=("$base") hubs+=("$hub")
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
b=$(median "${bases[@]}") h=$(median "${hubs[@]}")
awk -v b="$b" -v h="$h" 'BEGIN { printf "median: curl+unzip %d ms, hub install %d ms, ratio %.2f (limit 1.30)\n", b, h, h / b }'
