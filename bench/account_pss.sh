#!/usr/bin/env bash
# Memory of the idle account service: proportional set size (PSS, from
# /proc/<pid>/smaps_rollup) of Brisvane.exe after start-up, with no sign-in
# window open, against a baseline measured in the same run: the bare
# message-window peer (one framework thread, one message window), the least
# a process answering the account protocol could hold.
#
#   bench/account_pss.sh [build folder] [runs]
#
# The build folder (default build/release, else build/debug) needs the
# brisvane, netsling, tallyx and msgwin_test_peer targets. A sanitizer build
# inflates the figures; quote the release preset's.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/build_folder.sh"
build=$(bench_build_folder "${1:-}" account/Brisvane.exe)
runs="${2:-5}"
[[ -x "$build/account/Brisvane.exe" ]] || { echo "Brisvane.exe not found under '$build'" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'pkill -f "$scratch/" 2>/dev/null || true; rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
       XDG_RUNTIME_DIR="$scratch/run" TMPDIR="$scratch/tmp" ASAN_OPTIONS=detect_leaks=0
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$TMPDIR" "$scratch/inst"
chmod 700 "$XDG_RUNTIME_DIR"
cp "$build/account/Brisvane.exe" "$build/netsling/Netsling.dll" "$build/stats/Tallyx.dll" "$scratch/inst/"
peer="$build/platform/msgwin/msgwin_test_peer"

# The launch code: Base64(AES-128-ECB(seconds)) under the development key
# (no deploy.ini here, so the service uses the same default).
key="Tv7q2LmX9pR4sW1z"
launch_code() {
  printf '%s' "$(date +%s)" |
    openssl enc -aes-128-ecb -K "$(printf '%s' "$key" | od -An -tx1 | tr -d ' \n')" | base64 -w0
}

pss_kb() { awk '/^Pss:/ {print $2}' "/proc/$1/smaps_rollup"; }

service=() baseline=()
for _ in $(seq "$runs"); do
  "$scratch/inst/Brisvane.exe" "$(launch_code)" > /dev/null 2>&1 &
  pid=$!
  "$peer" serve bench-baseline title > /dev/null 2>&1 &
  bpid=$!
  sleep 2  # start-up done: the account service has its window and is idle
  service+=("$(pss_kb "$pid")")
  baseline+=("$(pss_kb "$bpid")")
  kill "$pid" "$bpid" 2>/dev/null || true
  wait "$pid" "$bpid" 2>/dev/null || true
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
s=$(median "${service[@]}")
b=$(median "${baseline[@]}")
awk -v s="$s" -v b="$b" 'BEGIN {
  printf "idle account service PSS: median %.1f MB (goal <= 20 MB)\n", s / 1024
  printf "bare message-window peer PSS: median %.1f MB\n", b / 1024
  printf "ratio %.2f\n", s / b }'
