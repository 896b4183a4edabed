#!/usr/bin/env bash
# Encryption and decryption of a 1 GiB file with Sortaro.exe headless
# against `openssl enc -aes-256-ctr -pbkdf2` on the same file, in one run;
# prints the times, the ratios (target <= 1.5) and Sortaro's peak resident
# memory (target <= 64 MB).
#
#   bench/file_encrypt.sh [build folder] [size in MiB, default 1024]
# The build folder (default build/release, else build/debug) needs the
# sortaro target. A sanitizer build inflates the figures; quote release's.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/build_folder.sh"
build=$(bench_build_folder "${1:-}" tools/files/Sortaro.exe)
mib="${2:-1024}"
sortaro="$build/tools/files/Sortaro.exe"
[ -x "$sortaro" ] || { echo "missing $sortaro (build the sortaro target)" >&2; exit 1; }
for c in openssl /usr/bin/time; do
  command -v "$c" > /dev/null || { echo "$c not installed (openssl, time)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/file-encrypt-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" ASAN_OPTIONS=detect_leaks=0
mkdir -p "$HOME" "$work/sealed" "$work/opened"
head -c "$((mib * 1024 * 1024))" /dev/urandom > "$work/data.bin"
cat "$work/data.bin" > /dev/null  # warm the page cache for both sides

# run <label> <command...>: wall seconds and peak KB into $work/<label>.
run() {
  local label="$1"; shift
  /usr/bin/time -f '%e %M' -o "$work/$label" "$@" > /dev/null
}
run ssl_enc openssl enc -aes-256-ctr -pbkdf2 -pass pass:bench -in "$work/data.bin" -out "$work/data.ssl"
run ssl_dec openssl enc -d -aes-256-ctr -pbkdf2 -pass pass:bench -in "$work/data.ssl" -out "$work/data.back"
rm -f "$work/data.back"
# Sortaro flushes what it opens to disk before naming it; openssl does
# not: the like-for-like figure adds a sync of openssl's result.
run ssl_dec_sync bash -c 'openssl enc -d -aes-256-ctr -pbkdf2 -pass pass:bench -in "$1" -out "$2" && sync "$2"' \
  _ "$work/data.ssl" "$work/data.back"
rm -f "$work/data.back" "$work/data.ssl"
run tovu_enc "$sortaro" --module file_encryption --option password=bench --out "$work/sealed" "$work/data.bin"
run tovu_dec "$sortaro" --module file_decryption --option password=bench --out "$work/opened" \
  "$work/sealed/data_加密.tvseal"
cmp "$work/data.bin" "$work/opened/data.bin" || { echo "round trip differs" >&2; exit 1; }

read -r se _ < "$work/ssl_enc"; read -r sd _ < "$work/ssl_dec"; read -r sds _ < "$work/ssl_dec_sync"
read -r te tem < "$work/tovu_enc"; read -r td tdm < "$work/tovu_dec"
awk -v mib="$mib" -v se="$se" -v sd="$sd" -v sds="$sds" -v te="$te" -v td="$td" -v tem="$tem" -v tdm="$tdm" 'BEGIN {
  printf "%d MiB: openssl enc %.2f s, dec %.2f s (%.2f s with sync); Sortaro enc %.2f s, dec %.2f s\n",
         mib, se, sd, sds, te, td
  printf "ratio enc %.2f, dec %.2f against dec with sync, %.2f without (target <= 1.50)\n", te / se, td / sds, td / sd
  printf "Sortaro peak resident: enc %.1f MB, dec %.1f MB (target <= 64)\n", tem / 1024, tdm / 1024 }'
