#!/usr/bin/env bash
# Builds the multi-threaded test programs with ThreadSanitizer (preset
# "tsan", build/tsan) and runs them. Exits non-zero when a program fails or
# ThreadSanitizer reports a race, a lock-order inversion or a misuse.
# Too slow for every CI run; run it after touching threads, locks, the task
# kit, message windows, downloads, statistics or the account protocol.
#   scripts/tsan.sh             every program below
#   scripts/tsan.sh PROGRAM...  just those (e.g. taskkit_test msgwin_test)
#   TOVU_TSAN_FILTER='Suite.*' scripts/tsan.sh hub_cloud_test   a gtest filter
set -euo pipefail
cd "$(dirname "$0")/.."

# Program, then the folder of build/tsan that holds it.
all_programs=(
  "taskkit_test taskkit"             # framework threads, posted and delayed tasks
  "common_test common"               # the worker pool, file locks
  "msgwin_test platform/msgwin"      # message windows across threads and processes
  "plugin_support_test plugin_support"  # account protocol records
  "hub_cloud_test hub/cloud"         # download threads, the HTTP service, installation
  "stats_test stats"                 # usage events sent from their own thread
  "account_test account"             # the account service and its protocol, as processes
  "service_test service"             # the web service's connection threads
)

programs=()
if [ $# -gt 0 ]; then
  for want in "$@"; do
    found=0
    for p in "${all_programs[@]}"; do
      set -- $p
      if [ "$1" = "$want" ]; then programs+=("$p"); found=1; fi
    done
    [ $found = 1 ] || { echo "tsan: unknown program $want" >&2; exit 2; }
  done
else
  programs=("${all_programs[@]}")
fi

[ "${TOVU_SKIP_DEPS:-0}" = 1 ] || bash scripts/install-deps.sh
cmake --preset tsan > /dev/null
targets=()
for p in "${programs[@]}"; do set -- $p; targets+=("$1"); done
# The programs a test starts (peers, the web service, the libraries it
# loads) are dependencies of its target, so they are instrumented too.
nice -n 10 cmake --build --preset tsan --parallel "${TOVU_JOBS:-$(nproc)}" --target "${targets[@]}"

# halt_on_error=0: one run lists every report; exitcode turns them into a
# failure. Reports inside system libraries are suppressed in tsan.supp.
export TSAN_OPTIONS="halt_on_error=0 exitcode=66 second_deadlock_stack=1 history_size=4 suppressions=$PWD/scripts/tsan.supp ${TSAN_OPTIONS:-}"
logs=build/tsan/logs
mkdir -p "$logs"
status=0
for p in "${programs[@]}"; do
  set -- $p
  name=$1 folder=$2
  log="$logs/$name.log"
  args=()
  [ -n "${TOVU_TSAN_FILTER:-}" ] && args+=("--gtest_filter=$TOVU_TSAN_FILTER")
  echo "tsan: $name"
  if xvfb-run -a -s "-screen 0 1280x1024x24" "build/tsan/$folder/$name" "${args[@]}" > "$log" 2>&1; then
    echo "tsan: $name ok"
  else
    reports=$(grep -c '^WARNING: ThreadSanitizer' "$log" || true)
    echo "tsan: $name FAILED ($reports reports), see $log" >&2
    grep -A12 '^WARNING: ThreadSanitizer' "$log" | head -60 >&2 || tail -30 "$log" >&2
    status=1
  fi
done
exit $status
