#!/usr/bin/env bash
# Runs the usage-event burst benchmark against a local web service, in the
# release build. Prints caller time per call, peak threads and memory for
# Tallyx.dll and for a thread-per-call baseline measured in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build/release}
cmake --build "$build" --target tallyx netsling tallyx_burst tovu_service demo_packages >/dev/null
work=$(mktemp -d)
trap 'kill $svc 2>/dev/null || true; rm -rf "$work"' EXIT
bash service/make-test-certs.sh "$work/certs"
"$build/service/tovu-service" --data "$work/data" --packages "$build/packages" --port 0 \
  --https-port 0 --cert "$work/certs/server.pem" --key "$work/certs/server.key" \
  --ready-file "$work/ready" --dev > "$work/service.log" &
svc=$!
for _ in $(seq 100); do [ -f "$work/ready" ] && break; sleep 0.1; done
port=$(sed -n 's/^https=//p' "$work/ready")
mkdir -p "$work/install"
cp "$build/stats/Tallyx.dll" "$build/netsling/Netsling.dll" "$work/install/"
printf '[hosts]\nstats=https://127.0.0.1:%s\n[tls]\nca_file=%s\n' "$port" "$work/certs/ca.pem" > "$work/install/deploy.ini"
${BENCH_WRAP:-} "$build/bench/tallyx_burst" "$work/install"
sleep 2
echo "events stored by the service: $(sqlite3 "$work/data/service.db" 'SELECT COUNT(*) FROM events')"
