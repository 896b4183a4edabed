#!/usr/bin/env bash
# Several tovu-service instances on one PostgreSQL database behind HAProxy,
# all on loopback ports of this machine (see README.md beside this file).
#
#   cluster.sh start <folder> --service <tovu-service> [--packages <folder>]
#              [--instances 2] [--deploy <deploy.ini>] [--no-sync] [--single]
#              [--service-args "<more tovu-service arguments>"]
#   cluster.sh kill <folder> <n>      # ends instance n at once (SIGKILL)
#   cluster.sh stop <folder>
#
# start writes <folder>/cluster.env: LB_URL, DATABASE_URL, INSTANCES and
# INSTANCE_<n>_URL / INSTANCE_<n>_PID. --single starts PostgreSQL and one
# instance without HAProxy (LB_URL is that instance). --no-sync runs
# PostgreSQL without waiting for the disk (tests). Without --deploy the
# instances run with the development keys (--dev).
set -euo pipefail

die() { echo "cluster.sh: $*" >&2; exit 1; }

pg_bin() {
  if [ -n "${PG_BIN:-}" ]; then echo "$PG_BIN"; return; fi
  ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# PostgreSQL refuses to run as root: as root its commands run as nobody,
# who owns the database folder.
as_db_user() {
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"
  else
    "$@"
  fi
}

wait_for_file() {
  for _ in $(seq 200); do [ -s "$1" ] && return 0; sleep 0.05; done
  return 1
}

start() {
  local folder=$1; shift
  local service="" packages="" instances=2 deploy="" nosync=0 single=0 extra=""
  while [ $# -gt 0 ]; do
    case $1 in
      --service) service=$2; shift 2 ;;
      --packages) packages=$2; shift 2 ;;
      --instances) instances=$2; shift 2 ;;
      --deploy) deploy=$2; shift 2 ;;
      --no-sync) nosync=1; shift ;;
      --single) single=1; instances=1; shift ;;
      --service-args) extra=$2; shift 2 ;;
      *) die "unknown argument $1" ;;
    esac
  done
  [ -x "$service" ] || die "--service <tovu-service> is required"
  local bin; bin=$(pg_bin)
  [ -x "$bin/initdb" ] || die "no PostgreSQL server programs (apt-get install postgresql)"
  [ "$single" -eq 1 ] || command -v haproxy >/dev/null || die "no haproxy (apt-get install haproxy)"
  mkdir -p "$folder"
  folder=$(cd "$folder" && pwd)
  : > "$folder/cluster.env"

  # PostgreSQL: its own cluster in the folder, socket there too.
  local pg=$folder/postgres pg_port; pg_port=$(free_port)
  mkdir -p "$pg"
  chmod 0700 "$pg"
  if [ "$(id -u)" -eq 0 ]; then
    chmod o+x "$folder"
    chown 65534:65534 "$pg"
  fi
  as_db_user "$bin/initdb" -D "$pg/data" -U postgres --auth=trust -E UTF8 --locale=C \
    $([ "$nosync" -eq 1 ] && echo --no-sync) > "$pg/initdb.log" 2>&1 || die "initdb failed: $pg/initdb.log"
  local options="-p $pg_port -k $pg -c listen_addresses=127.0.0.1 -c max_connections=200"
  [ "$nosync" -eq 1 ] && options="$options -c fsync=off -c synchronous_commit=off"
  as_db_user "$bin/pg_ctl" -D "$pg/data" -l "$pg/server.log" -o "$options" -w start > /dev/null \
    || die "PostgreSQL did not start: $pg/server.log"
  echo "PG_DATA=$pg/data" >> "$folder/cluster.env"
  echo "PG_BIN=$bin" >> "$folder/cluster.env"
  "$bin/createdb" -h 127.0.0.1 -p "$pg_port" -U postgres tovu
  local database="postgresql://postgres@127.0.0.1:$pg_port/tovu"
  echo "DATABASE_URL=$database" >> "$folder/cluster.env"

  # The instances: one data folder (feedback pictures, /admin password),
  # everything else in the database. The first makes the folder and the
  # schema before the next starts.
  local keys=(--dev)
  [ -n "$deploy" ] && keys=(--deploy "$deploy")
  local i servers=""
  for i in $(seq "$instances"); do
    local args=(--data "$folder/data" --port 0 --ready-file "$folder/instance$i.ready"
                --database "$database" --log "$folder/instance$i.log" "${keys[@]}")
    [ -n "$packages" ] && args+=(--packages "$packages")
    # shellcheck disable=SC2206
    [ -n "$extra" ] && args+=($extra)
    "$service" "${args[@]}" > "$folder/instance$i.out" 2>&1 &
    echo "$!" > "$folder/instance$i.pid"
    wait_for_file "$folder/instance$i.ready" || die "instance $i did not start: $folder/instance$i.out"
    local port; port=$(sed -n 's/^http=//p' "$folder/instance$i.ready")
    echo "INSTANCE_${i}_URL=http://127.0.0.1:$port" >> "$folder/cluster.env"
    echo "INSTANCE_${i}_PID=$(cat "$folder/instance$i.pid")" >> "$folder/cluster.env"
    servers+="  server s$i 127.0.0.1:$port check"$'\n'
  done
  echo "INSTANCES=$instances" >> "$folder/cluster.env"
  if [ "$single" -eq 1 ]; then
    echo "LB_URL=http://127.0.0.1:$port" >> "$folder/cluster.env"
    return
  fi

  # HAProxy: round robin; an instance that stops answering its health
  # check (every 500 ms, two misses) is left out, and a request whose
  # connection is refused is sent to another instance.
  local lb_port; lb_port=$(free_port)
  cat > "$folder/haproxy.cfg" <<CFG
global
  maxconn 2048
defaults
  mode http
  timeout connect 1s
  timeout client 30s
  timeout server 30s
  retries 3
  option redispatch 1
frontend tovu
  bind 127.0.0.1:$lb_port
  default_backend services
backend services
  balance roundrobin
  option httpchk GET /paypage/tovu/init.json
  http-check expect status 200
  default-server inter 500ms fall 2 rise 1
$servers
CFG
  haproxy -f "$folder/haproxy.cfg" -D -p "$folder/haproxy.pid" > "$folder/haproxy.out" 2>&1 \
    || die "haproxy did not start: $folder/haproxy.out"
  echo "LB_URL=http://127.0.0.1:$lb_port" >> "$folder/cluster.env"
  for _ in $(seq 200); do
    curl -sf -o /dev/null "http://127.0.0.1:$lb_port/paypage/tovu/init.json" && return 0
    sleep 0.05
  done
  die "nothing answers through haproxy"
}

kill_instance() {
  local folder=$1 n=$2
  [ -f "$folder/instance$n.pid" ] || die "no instance $n"
  kill -KILL "$(cat "$folder/instance$n.pid")" 2>/dev/null || true
  rm -f "$folder/instance$n.pid"
}

stop() {
  local folder=$1
  [ -d "$folder" ] || return 0
  if [ -f "$folder/haproxy.pid" ]; then
    kill "$(cat "$folder/haproxy.pid")" 2>/dev/null || true
    rm -f "$folder/haproxy.pid"
  fi
  local f
  for f in "$folder"/instance*.pid; do
    [ -f "$f" ] || continue
    kill "$(cat "$f")" 2>/dev/null || true
    rm -f "$f"
  done
  if [ -f "$folder/postgres/data/postmaster.pid" ]; then
    as_db_user "$(pg_bin)/pg_ctl" -D "$folder/postgres/data" -m fast -w stop > /dev/null || true
  fi
}

case ${1:-} in
  start) [ $# -ge 2 ] || die "start <folder> …"; start "${@:2}" ;;
  kill) [ $# -eq 3 ] || die "kill <folder> <n>"; kill_instance "$2" "$3" ;;
  stop) [ $# -eq 2 ] || die "stop <folder>"; stop "$2" ;;
  *) die "start|kill|stop <folder> …" ;;
esac
