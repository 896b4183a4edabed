#!/usr/bin/env bash
# Start figures of the window kit and the browser kit, measured with the
# uikit demo: time from process start to the page's load-finished (and to
# the first painted frame), and the peak RSS of the UI process and of the
# engine's web and network processes.
#
#   bench/kits_start.sh [build folder] [runs]
#
# The build folder (default build/release, else build/debug) must have the
# uikit_demo target built. Runs under xvfb-run when no DISPLAY is set.
# A sanitizer build inflates every figure; use the release preset for the
# numbers worth quoting.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/build_folder.sh"
build=$(bench_build_folder "${1:-}" uikit/uikit_demo)
runs="${2:-5}"
demo="$build/uikit/uikit_demo"
[[ -x "$demo" ]] || { echo "uikit_demo not found under '$build'; build the uikit_demo target" >&2; exit 1; }

wrap=()
if [[ -z "${DISPLAY:-}" ]]; then wrap=(xvfb-run -a -s "-screen 0 1280x1024x24"); fi
export WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 ASAN_OPTIONS=detect_leaks=0

load=() shown=() ui=() web=() net=()
for ((i = 0; i < runs; i++)); do
  # The start stamp is taken by the shell that then becomes the demo (exec),
  # so it is the process start to within the exec itself.
  out="$("${wrap[@]}" bash -c 'echo "start-at-us $(date +%s%6N)"; exec "$0" --exit-after-load' "$demo")"
  start=$(awk '/^start-at-us/ {print $2}' <<<"$out")
  l=$(awk '/^load-finished-at-us/ {print $2}' <<<"$out")
  s=$(awk '/^page-shown-at-us/ {print $2}' <<<"$out")
  [[ -n "$start" && -n "$l" && -n "$s" ]] || { echo "run $i failed:"; echo "$out"; exit 1; }
  load+=($(( (l - start) / 1000 )))
  shown+=($(( (s - start) / 1000 )))
  ui+=($(awk '/^ui-peak-rss-kb/ {print $2}' <<<"$out"))
  web+=($(awk '/^child-peak-rss-kb WebKitWebProces/ {print $3}' <<<"$out" | sort -n | tail -1))
  net+=($(awk '/^child-peak-rss-kb WebKitNetworkPr/ {print $3}' <<<"$out" | sort -n | tail -1))
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "runs: $runs  build: $build"
echo "start -> load finished (ms, median): $(median "${load[@]}")   all: ${load[*]}"
echo "start -> page painted  (ms, median): $(median "${shown[@]}")   all: ${shown[*]}"
echo "peak RSS UI process      (MiB, median): $(( $(median "${ui[@]}") / 1024 ))"
echo "peak RSS web process     (MiB, median): $(( $(median "${web[@]:-0}") / 1024 ))"
echo "peak RSS network process (MiB, median): $(( $(median "${net[@]:-0}") / 1024 ))"
