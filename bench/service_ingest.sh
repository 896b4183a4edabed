#!/usr/bin/env bash
# Statistics ingestion of the web service: events per second that 16
# concurrent clients get answered 200, for
#   - SQLite, one instance,
#   - PostgreSQL, one instance (direct, and behind HAProxy),
#   - PostgreSQL, two instances behind HAProxy (service/deploy/cluster.sh),
# all in one run on this machine, with the CPU time each part used (where
# the bottleneck is) and the events counted in the database afterwards.
# A last run kills one of the two instances halfway: the events answered
# 200 are counted in the database, and the errors the clients saw.
#
#   bench/service_ingest.sh [seconds per run, default 10]
# BUILD picks the build folder (default build/release); CLIENTS the number
# of clients (default 16); NO_SYNC=1 runs PostgreSQL without waiting for the
# disk; SERVICE_ARGS adds tovu-service arguments (e.g. "--event-quiet-ms 0").
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build/release}
seconds=${1:-10}
clients=${CLIENTS:-16}
cmake --build "$build" --target tovu_service service_ingest_client >/dev/null
service=$build/service/tovu-service
client=$build/bench/service_ingest_client
work=$(mktemp -d)
chmod 0711 "$work"
running=""
cleanup() {
  [ -n "$running" ] && bash service/deploy/cluster.sh stop "$running" || true
  [ -n "${sqlite_pid:-}" ] && kill "$sqlite_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ticks=$(getconf CLK_TCK)
# CPU seconds used so far by the processes |pids| and their children.
cpu_of() {
  local total=0 pid
  for pid in "$@"; do
    local p
    for p in $pid $(awk -v parent="$pid" '$4 == parent { print $1 }' /proc/[0-9]*/stat 2>/dev/null); do
      [ -r "/proc/$p/stat" ] || continue
      total=$((total + $(awk '{ print $14 + $15 }' "/proc/$p/stat" 2>/dev/null || echo 0)))
    done
  done
  echo "$total"
}
seconds_of() { awk -v t="$1" -v hz="$ticks" 'BEGIN { printf "%.1f", t / hz }'; }

# run <label> <url> <count command> <service pids> -- <balancer pid> -- <database pid>
run() {
  local label=$1 url=$2 count=$3 services=$4 balancer=$5 database=$6 kill_after=${7:-}
  local s0 b0 d0 s1 b1 d1 out
  s0=$(cpu_of $services); b0=$(cpu_of $balancer); d0=$(cpu_of $database)
  TIMEFORMAT="%U %S"
  local killer=""
  if [ -n "$kill_after" ]; then
    (sleep "$kill_after"; bash service/deploy/cluster.sh kill "$running" 1) &
    killer=$!
  fi
  { time "$client" "$url" "$clients" "$seconds" "$label" > "$work/out"; } 2> "$work/client-cpu"
  [ -z "$killer" ] || wait "$killer"
  s1=$(cpu_of $services); b1=$(cpu_of $balancer); d1=$(cpu_of $database)
  out=$(cat "$work/out")
  local ok=${out#*events_ok=}; ok=${ok%% *}
  local stored; stored=$(eval "$count")
  printf '%-34s %s stored=%s cpu_s: service=%s balancer=%s database=%s clients=%s\n' "$label" "$out" \
    "$stored" "$(seconds_of $((s1 - s0)))" "$(seconds_of $((b1 - b0)))" "$(seconds_of $((d1 - d0)))" \
    "$(awk '{ printf "%.1f", $1 + $2 }' "$work/client-cpu")"
  # stored is "<rows>" or "<rows>/<distinct events>" (a repeated request may store one twice)
  [ "${stored##*/}" -ge "$ok" ] || echo "  LOST EVENTS: $ok answered 200, $stored stored"
}

echo "service_ingest: $clients clients, ${seconds}s per run, $(nproc) cores, build $build"

# SQLite, one instance.
"$service" --data "$work/sqlite" --port 0 --ready-file "$work/sqlite.ready" --dev ${SERVICE_ARGS:-} \
  --log "$work/sqlite.log" > /dev/null 2>&1 &
sqlite_pid=$!
for _ in $(seq 200); do [ -s "$work/sqlite.ready" ] && break; sleep 0.05; done
port=$(sed -n 's/^http=//p' "$work/sqlite.ready")
run "sqlite-1" "http://127.0.0.1:$port" \
  "sqlite3 '$work/sqlite/service.db' \"SELECT COUNT(*) FROM events WHERE mac LIKE 'sqlite-1-%'\"" \
  "$sqlite_pid" "" ""
kill "$sqlite_pid"; wait "$sqlite_pid" 2>/dev/null || true; sqlite_pid=""

# PostgreSQL: one instance, one behind HAProxy, two behind HAProxy.
for setup in "postgresql-1:--single" "postgresql-1-haproxy:--instances 1" "postgresql-2-haproxy:--instances 2" \
             "postgresql-2-haproxy-kill-1:--instances 2"; do
  label=${setup%%:*}
  kill_after=""
  [[ $label == *kill* ]] && kill_after=$(awk -v s="$seconds" 'BEGIN { print s / 2 }')
  running=$work/$label
  bash service/deploy/cluster.sh start "$running" --service "$service" ${setup#*:} \
    ${NO_SYNC:+--no-sync} ${SERVICE_ARGS:+--service-args "$SERVICE_ARGS"} > /dev/null
  # shellcheck disable=SC1091
  source "$running/cluster.env"
  pids=""
  for i in $(seq "$INSTANCES"); do v=INSTANCE_${i}_PID; pids="$pids ${!v}"; done
  balancer=$(cat "$running/haproxy.pid" 2>/dev/null || true)
  postmaster=$(head -1 "$PG_DATA/postmaster.pid")
  run "$label" "$LB_URL" \
    "psql -qtA -F/ '$DATABASE_URL' -c \"SELECT COUNT(*), COUNT(DISTINCT mac) FROM events WHERE mac LIKE '$label-%'\"" \
    "$pids" "$balancer" "$postmaster" "$kill_after"
  bash service/deploy/cluster.sh stop "$running"
  running=""
done
