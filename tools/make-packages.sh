#!/usr/bin/env bash
# Builds the packages the web service serves: one ZIP per category with its
# programs at the archive root and a "libtvver.dll" version file, plus the
# hub's own "tovu" package.
#   tools/make-packages.sh [--real <category>=<folder>]... <stand-in tool> <out folder>
#                          [version] [hub install folder]
# A category given with --real gets its programs from <folder> (the built
# tools, which must need no library outside the system's folders), each
# with its "<Program>.modules.so" and that library's ".packages" list; every
# other category carries the stand-in tool under each program name.
# Each <category>.zip gets a <category>.version beside it.
set -euo pipefail
declare -A real=()
while [ "${1:-}" = "--real" ]; do
  real["${2%%=*}"]="${2#*=}"
  shift 2
done
tool="${1:?usage: make-packages.sh [--real <category>=<folder>]... <stand-in tool> <out folder> [version] [hub folder]}"
out="${2:?out folder}"
version="${3:-1.0.0.1}"
hub="${4:-}"

declare -A programs=(
  [pdf_tools]="Quillary.exe Paginex.exe Docsmelt.exe"
  [video_tools]="Tintora.exe Reelform.exe Clipwright.exe"
  [cad_tools]="Draftlon.exe"
  [audio_tools]="Tunesmith.exe Sonaric.exe"
  [wx_tools]="Duplexa.exe"
  [pic_tools]="Pixmorph.exe Lumicraft.exe"
  [record_tools]="Capturn.exe Voxtap.exe"
  [file_tools]="Sortaro.exe"
  [system_tools]="Keelwork.exe"
)

mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A packed program may only need libraries the system provides: nothing
# from a build or source tree, nothing missing.
check_libraries() {
  local bad
  bad=$(ldd "$1" | awk '/not found/ {print; next}
        /=> \// {if ($3 !~ /^\/(usr\/)?lib(64|x32)?\//) print}')
  if [ -n "$bad" ]; then
    echo "make-packages: $1 needs libraries outside the system folders:" >&2
    echo "$bad" >&2
    exit 1
  fi
}

for category in "${!programs[@]}"; do
  dir="$work/$category"
  mkdir -p "$dir"
  for program in ${programs[$category]}; do
    if [ -n "${real[$category]:-}" ]; then
      check_libraries "${real[$category]}/$program"
      install -m 0755 --strip "${real[$category]}/$program" "$dir/$program"
      # The program's modules and the packages of the libraries they need.
      modules="${real[$category]}/${program%.exe}.modules.so"
      if [ -e "$modules" ]; then
        check_libraries "$modules"
        install -m 0755 --strip "$modules" "$dir/"
        install -m 0644 "$modules.packages" "$dir/"
      fi
    else
      install -m 0755 "$tool" "$dir/$program"
    fi
  done
  printf '%s' "$version" > "$dir/libtvver.dll"
  rm -f "$out/$category.zip"
  (cd "$dir" && zip -q -X -r "$out/$category.zip" .)
  printf '%s\n' "$version" > "$out/$category.version"
done

# The hub's own package: its page version file, and the hub's programs when a
# hub installation is given.
dir="$work/tovu"
mkdir -p "$dir/webfront/style/js"
printf '%s' "$version" > "$dir/webfront/style/js/ver.js"
if [ -n "$hub" ] && [ -d "$hub" ]; then
  for f in "$hub"/*.exe "$hub"/*.dll; do
    [ -e "$f" ] && cp -p "$f" "$dir/"
  done
fi
rm -f "$out/tovu.zip"
(cd "$dir" && zip -q -X -r "$out/tovu.zip" .)
printf '%s\n' "$version" > "$out/tovu.version"
echo "make-packages: $(ls "$out"/*.zip | wc -l) packages of version $version in $out"
