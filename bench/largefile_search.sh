#!/usr/bin/env bash
# The search of largefile_move over 100,000 files (Keelwork.exe headless,
# listing only) against `find -printf '%s %p\n' | sort -n` on the same
# tree, in one run (target <= 1.5x), median of the given runs.
#
#   bench/largefile_search.sh [build folder] [runs, default 5] [files, default 100000]
# The build folder (default build/release, else build/debug) needs the
# keelwork target.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/build_folder.sh"
build=$(bench_build_folder "${1:-}" tools/system/Keelwork.exe)
runs="${2:-5}"
files="${3:-100000}"
keelwork="$build/tools/system/Keelwork.exe"
[ -x "$keelwork" ] || { echo "missing $keelwork (build the keelwork target)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/largefile-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" ASAN_OPTIONS=detect_leaks=0
mkdir -p "$HOME" "$work/tree"
# 1,000 folders of 100 files, sizes 0..2 MB as sparse files (no disk used).
python3 - "$work/tree" "$files" <<'PY'
import os, random, sys
root, n = sys.argv[1], int(sys.argv[2])
random.seed(1)
for i in range(n):
    d = os.path.join(root, "d%03d" % (i // 100 % 1000), "e%02d" % (i // 100000))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%06d" % i), "wb") as f:
        f.truncate(random.randrange(0, 2 << 20))
PY

now() { date +%s.%N; }
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ours=() theirs=()
for _ in $(seq "$runs"); do
  t0=$(now); find "$work/tree" -type f -printf '%s %p\n' | sort -n > /dev/null; t1=$(now)
  "$keelwork" --module largefile_move --option min_mb=1 --option count=20 "$work/tree" > /dev/null; t2=$(now)
  theirs+=("$(echo "$t1 - $t0" | bc)"); ours+=("$(echo "$t2 - $t1" | bc)")
done
o=$(median "${ours[@]}"); t=$(median "${theirs[@]}")
awk -v o="$o" -v t="$t" -v n="$files" 'BEGIN {
  printf "%d files: Keelwork %.3f s, find + sort %.3f s (median)\n", n, o, t
  printf "ratio %.2f (target <= 1.50)\n", o / t }'
