#!/usr/bin/env bash
# library_packages.sh <library> <out>: writes "soname package" lines for
# every library <library> needs (ldd), the package found by dpkg, so that a
# tool on a machine without one can name what to install.
set -uo pipefail
lib="$1" out="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ldd "$lib" | awk '/=> \// {print $1, $3}' > "$work/libs"
# Every spelling of each path (merged /usr), asked of dpkg at once.
while read -r soname path; do
  real=$(readlink -f "$path")
  for p in "$path" "$real" "/usr$path" "${path#/usr}" "/usr$real" "${real#/usr}"; do echo "$soname $p"; done
done < "$work/libs" | sort -u > "$work/candidates"
: > "$work/owners"
if command -v dpkg > /dev/null; then
  cut -d' ' -f2 "$work/candidates" | xargs -r dpkg -S 2> /dev/null |
    sed -n 's/^\([^:,]*\)\(:[^ ]*\)\?: \(.*\)$/\3 \1/p' > "$work/owners"
fi
# soname -> first package that owns one of its spellings.
awk 'NR == FNR {owner[$1] = $2; next}
     ($2 in owner) && !($1 in done) {print $1, owner[$2]; done[$1] = 1}' \
  "$work/owners" "$work/candidates" > "$out.tmp"
mv "$out.tmp" "$out"
