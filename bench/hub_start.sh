#!/usr/bin/env bash
# Start and footprint of the installed hub against a bare WebKitGTK window
# (bench/bare_webview.c) loading the same page file, interleaved in one run:
#   - start to page loaded: process start to the hub's "main_wnd wke begin
#     show" (its load-finished) against the bare window's load-finished;
#     medians and their ratio
#   - PSS of every process the hub started (hub, web and network processes,
#     account service with its sign-in window, guard) 20 s after start
#   - the same while the window is hidden in the tray, after the release
#     grace period (exit.ini [exit] release_after, 60 s unless set)
#   - reshow: a second `Velmora.exe` (which takes over from the tray keeper
#     when the hub waits as one) until the window is viewable again and,
#     when the page was released, its page has loaded again (RESHOWS=n: the
#     median of n, the later ones after a 3 s grace period), against the
#     median cold start
#
#   bench/hub_start.sh [build folder] [runs]
#
# The build folder (default build/release, else build/debug) needs the
# suite_programs, bare_webview and hub_bench_helper targets. Runs under
# xvfb-run when no DISPLAY is set. A sanitizer build inflates every figure;
# quote the release preset's.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
source "$root/bench/build_folder.sh"
build=$(bench_build_folder "${1:-}" hub/Velmora.exe)
runs="${2:-7}"
bare="$build/bench/bare_webview"
helper="$build/bench/hub_bench_helper"
for p in "$bare" "$helper"; do
  [[ -x "$p" ]] || { echo "$p missing; build bare_webview and hub_bench_helper" >&2; exit 1; }
done

scratch=$(mktemp -d)
started=()  # every pid this script started or found under its installation
cleanup() {
  stop_hub 2>/dev/null || true
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
       XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/run" TMPDIR="$scratch/tmp" \
       ASAN_OPTIONS=detect_leaks=0 TZ=UTC \
       WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 700 "$XDG_RUNTIME_DIR"

inst="$scratch/inst"
cmake --install "$build" --prefix "$inst" > /dev/null
# No local web service left behind: the hub runs on its local document.
rm -f "$inst/tovu-service-start"
page="$inst/webfront/home.html"
log="$inst/Velmora.log"

# Hidden in the tray needs a tray host: the helper owns the selection.
"$helper" tray > /dev/null &
started+=($!)

now_us() { date +%s%6N; }
# Microseconds since the epoch of the first log line holding $1 after line $2
# (glog writes local time, UTC here; the date is today's).
log_time_us() {
  local line
  line=$(tail -n +"$(( $2 + 1 ))" "$log" 2>/dev/null | grep -m1 -F -- "$1") || return 1
  local hms
  hms=$(grep -oE '[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}' <<<"$line" | head -1)
  [[ -n "$hms" ]] || return 1
  echo $(( $(date -u -d "$(date -u +%F) ${hms%.*}" +%s) * 1000000 + 10#${hms#*.} ))
}
wait_log() {  # text, lines to skip, seconds
  local deadline=$(( $(date +%s) + $3 ))
  until log_time_us "$1" "$2" > /dev/null; do
    (( $(date +%s) < deadline )) || return 1
    sleep 0.02
  done
  log_time_us "$1" "$2"
}
log_lines() { [[ -f "$log" ]] && wc -l < "$log" || echo 0; }

# The hub's tree: the programs of the installation and every descendant
# (one process listing: the scan runs often while the hub stops).
tree_pids() {
  ps -e -o pid=,ppid=,args= | awk -v inst="$inst/" '
    { parent[$1] = $2; pids[NR] = $1; if (index($3, inst) == 1) keep[$1] = 1 }
    END { do { changed = 0
            for (i in pids) { p = pids[i]; if (!(p in keep) && (parent[p] in keep)) { keep[p] = 1; changed = 1 } }
          } while (changed)
          for (p in keep) print p }'
}
pss_report() {  # label
  local total=0 pid kb comm
  for pid in $(tree_pids); do
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null) || continue
    [[ -n "$kb" ]] || continue
    comm=$(cat "/proc/$pid/comm" 2>/dev/null || echo "?")
    printf '  %-20s %7.1f MB\n' "$comm" "$(awk -v k="$kb" 'BEGIN {print k / 1024}')"
    total=$(( total + kb ))
  done
  printf '%s: %.1f MB PSS\n' "$1" "$(awk -v k="$total" 'BEGIN {print k / 1024}')"
}
stop_hub() {
  local pid
  for pid in $(tree_pids); do kill "$pid" 2>/dev/null || true; done
  for _ in $(seq 100); do [[ -z "$(tree_pids)" ]] && return; sleep 0.05; done
  for pid in $(tree_pids); do kill -9 "$pid" 2>/dev/null || true; done
}

run_hub() {  # prints ms from start to page loaded
  rm -f "$log" "$inst/Velmora_old.log"
  local start
  start=$(now_us)
  "$inst/Velmora.exe" > /dev/null 2>&1 &
  started+=($!)
  local loaded
  loaded=$(wait_log "main_wnd wke begin show" 0 60) || { echo "hub: page not loaded" >&2; cat "$log" >&2; return 1; }
  echo $(( (loaded - start) / 1000 ))
}
run_bare() {
  local start out
  start=$(now_us)
  out=$(timeout 60 "$bare" "$page")
  local loaded
  loaded=$(awk '/^load-finished-at-us/ {print $2}' <<<"$out")
  [[ -n "$loaded" ]] || { echo "bare window: no load-finished" >&2; return 1; }
  echo $(( (loaded - start) / 1000 ))
}

# runs 0: only the footprint and the reshow.
hub_ms=() bare_ms=()
for ((i = 0; i < runs; i++)); do
  # Alternate who goes first, so that neither always meets a warmer cache.
  if (( i % 2 == 0 )); then
    hub_ms+=("$(run_hub)"); stop_hub; bare_ms+=("$(run_bare)")
  else
    bare_ms+=("$(run_bare)"); hub_ms+=("$(run_hub)"); stop_hub
  fi
  sleep 1
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "runs: $runs  build: $build"
if (( runs > 0 )); then
  h=$(median "${hub_ms[@]}")
  b=$(median "${bare_ms[@]}")
  echo "start -> page loaded, hub (ms, median): $h   all: ${hub_ms[*]}"
  echo "start -> page loaded, bare window (ms, median): $b   all: ${bare_ms[*]}"
  awk -v h="$h" -v b="$b" 'BEGIN { printf "start ratio: %.2f (goal <= 1.05)\n", h / b }'
fi

# Footprint: one more start, closed to the tray without a prompt.
printf '[MainPanel]\nExitMainWndOrMini=0\nRemindExitMiniWnd=0\n' > "$inst/exit.ini"
cold=$(run_hub)
sleep 20
pss_report "PSS 20 s after start"
"$helper" post 0x591 || { echo "no main window to hide" >&2; exit 1; }
release_after=$(awk -F= '/^release_after=/ {print $2}' "$inst/exit.ini" | tr -d '\r')
sleep $(( ${release_after:-60} + 10 ))
pss_report "PSS hidden in the tray (grace period ${release_after:-60} s passed)"

# The main window (the tray icon's window carries the same title).
viewable() {
  local id
  for id in $(xwininfo -root -tree | awk '/"Tovu中心": \("Velmora.exe"/ {print $1}'); do
    xwininfo -id "$id" | awk '/Width:/ {w = $2} /Map State: IsViewable/ {v = 1} END {exit !(v && w > 100)}' &&
      return 0
  done
  return 1
}
# One reshow: a second Velmora.exe until the window is viewable again and,
# when the page was released, its page has loaded again; prints ms.
reshow_once() {
  viewable && { echo "the hub did not hide" >&2; return 1; }
  local released=0 lines start end
  grep -qF "page released" "$log" && released=1
  lines=$(log_lines)
  start=$(now_us)
  # In the background: a later start may take the keeper's place and stay
  # as the hub.
  "$inst/Velmora.exe" > /dev/null 2>&1 &
  started+=($!)
  if (( released )); then
    # Timed as the cold start is (its log line), so that polling the X
    # server's window tree takes no CPU from the start it measures.
    end=$(wait_log "main_wnd wke begin show" "$lines" 60) || { echo "page not shown again" >&2; return 1; }
    for _ in $(seq 500); do viewable && break; sleep 0.01; done
  else
    for _ in $(seq 6000); do viewable && break; sleep 0.01; done
    end=$(now_us)
  fi
  viewable || { echo "the window did not show again" >&2; return 1; }
  echo "$(( (end - start) / 1000 )) $released"
}
reshows=()
read -r ms released < <(reshow_once) || exit 1
reshows+=("$ms")
# RESHOWS=n: n-1 more, each after hiding again with a 3 s grace period.
if (( ${RESHOWS:-1} > 1 )); then
  printf '[MainPanel]\nExitMainWndOrMini=0\nRemindExitMiniWnd=0\n[exit]\nrelease_after=3\n' > "$inst/exit.ini"
  for ((i = 1; i < RESHOWS; i++)); do
    sleep 3
    "$helper" post 0x591 || { echo "no main window to hide" >&2; exit 1; }
    sleep 8
    read -r ms released < <(reshow_once) || exit 1
    reshows+=("$ms")
  done
fi
reshow=$(median "${reshows[@]}")
echo "reshow from the tray (ms, median of ${#reshows[@]}): $reshow   all: ${reshows[*]} (page rebuilt: $released)"
base=${h:-$cold}
awk -v r="$reshow" -v c="$base" 'BEGIN { printf "reshow / cold start: %.2f (cold start median %d ms; goal <= 1.0)\n", r / c, c }'
stop_hub
