#!/usr/bin/env bash
# A package download cut at half its length: the hub's installer continues
# it with a Range request, checks the SHA-256 the document gives and
# installs it. Prints the bytes fetched over all tries against the package's
# size (goal: at most 1.05) and the time against an uncut install of the
# same package in the same run.
#
#   bench/download_resume.sh [build dir] [size in MB]
# The build dir needs tovu_service and cloud_install_bench built
# (default build/release: cmake --build build/release --target tovu_service cloud_install_bench).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
size_mb="${2:-100}"
source "$root/bench/lib/package_service.sh"
package_bench_setup "$build" resume-bench

head -c $((size_mb * 1024 * 1024)) /dev/urandom > "$work/payload.bin"
(cd "$work" && zip -q -0 "$work/packages/pdf_tools.zip" payload.bin)
zip_size=$(stat -c %s "$work/packages/pdf_tools.zip")
digest=$(sha256sum "$work/packages/pdf_tools.zip" | cut -d' ' -f1)
echo "package: $zip_size bytes, sha256 $digest"

echo '{}' > "$work/overrides.json"
start_package_service --overrides "$work/overrides.json"

now() { date +%s%N; }
install() {  # <label>
  rm -rf "$work/inst" "$HOME/.cache"
  mkdir -p "$work/inst"
  local t0 t1
  t0=$(now)
  "$driver" "$work/inst" "$url" "$ca" "$digest" 2> "$work/$1.log" || { cat "$work/$1.log" >&2; exit 1; }
  t1=$(now)
  cmp -s "$work/payload.bin" "$work/inst/pdf_tools/payload.bin" || { echo "$1: installed file differs" >&2; exit 1; }
  fetched=$(grep -o 'bytes received [0-9]*' "$work/$1.log" | awk '{ s += $3 } END { print s + 0 }')
  tries=$(grep -c 'bytes received' "$work/$1.log" || true)
  ms=$(( (t1 - t0) / 1000000 ))
  echo "$1: $tries tries, $fetched bytes fetched ($(awk -v f="$fetched" -v z="$zip_size" 'BEGIN { printf "%.3f", f / z }')x the package), ${ms} ms"
}

install whole
whole_ms=$ms
echo "{\"packages\":{\"pdf_tools.zip\":{\"cut_at\":$((zip_size / 2)),\"cut_unless_range\":true}}}" > "$work/overrides.json"
install cut
[ "$tries" -ge 2 ] || { echo "the cut download was not cut" >&2; exit 1; }
awk -v f="$fetched" -v z="$zip_size" -v c="$ms" -v w="$whole_ms" 'BEGIN {
  printf "cut at 50%%: fetched %.3fx the package (goal <= 1.05), time %.2fx the uncut install (includes the 1 s retry delay)\n", f / z, c / w }'
