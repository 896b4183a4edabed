#!/usr/bin/env bash
# Time to answer a normal request while 300 clients from loopback each send
# their request head one byte a second (reconnecting when cut off), against
# the web service of the build. Prints the answer times of 20 requests made
# over 20 s of that load, and of 20 without it (the baseline of this run).
#   bench/slow_heads.sh            (BUILD=build/release by default)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build/release}
cmake --build "$build" --target tovu_service >/dev/null
work=$(mktemp -d)
trap 'kill $svc 2>/dev/null || true; rm -rf "$work"' EXIT
"$build/service/tovu-service" --data "$work/data" --port 0 --ready-file "$work/ready" --dev \
  --log "$work/requests.log" > "$work/service.log" 2>&1 &
svc=$!
for _ in $(seq 100); do [ -s "$work/ready" ] && break; sleep 0.1; done
port=$(sed -n 's/^http=//p' "$work/ready")
python3 - "$port" <<'PY'
import socket, statistics, sys, threading, time, urllib.request
port = int(sys.argv[1])
url = "http://127.0.0.1:%d/paypage/tovu/init.json" % port
head = b"GET / HTTP/1.1\r\nHost: x\r\nX-Slow: "

def timed(n, gap):
    times = []
    for _ in range(n):
        t = time.monotonic()
        urllib.request.urlopen(url, timeout=30).read()
        times.append(time.monotonic() - t)
        time.sleep(gap)
    return times

def report(name, times):
    print("%-22s median %.3f s  max %.3f s  (%d requests)" %
          (name, statistics.median(times), max(times), len(times)))

report("without load", timed(20, 0.05))
stop = threading.Event()
def slow():
    socks, sent = [None] * 300, [0] * 300
    while not stop.is_set():
        for i in range(300):
            if socks[i] is None:
                s = socket.socket(); s.setblocking(False)
                try: s.connect(("127.0.0.1", port))
                except BlockingIOError: pass
                socks[i], sent[i] = s, 0
                continue
            b = head[sent[i]:sent[i] + 1] or b"a"
            try:
                socks[i].send(b); sent[i] += 1
            except BlockingIOError:
                pass
            except OSError:
                socks[i].close(); socks[i] = None
        stop.wait(1.0)
    for s in socks:
        if s: s.close()
loader = threading.Thread(target=slow); loader.start()
time.sleep(3)
try:
    report("300 slow request heads", timed(20, 1.0))
finally:
    stop.set(); loader.join()
PY
