#!/usr/bin/env bash
# Builds the suite (release), installs it into the per-user installation
# folder and starts it: the local web service first, then the hub.
#   scripts/run.sh            build, install, start
#   TOVU_HOME=<folder> scripts/run.sh   install somewhere else
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release --parallel "$(nproc)"

home="${TOVU_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/TovuSoft/Tovu}"
mkdir -p "$home"
cmake --install build/release --prefix "$home" >/dev/null
echo "run: installed the suite into $home"

state="${XDG_DATA_HOME:-$HOME/.local/share}/TovuSoft"
data="$state/service"
certs="$state/certs"
bash service/make-test-certs.sh "$certs"

# The installer's part: deployment settings and the key naming the folder.
if [ ! -f "$home/deploy.ini" ]; then
  cat > "$home/deploy.ini" <<INI
[hosts]
web=https://127.0.0.1:8443
account=https://127.0.0.1:8443
stats=https://127.0.0.1:8443
[tls]
ca_file=$certs/ca.pem
INI
  chmod 600 "$home/deploy.ini"
fi
if [ -x "$home/reg.exe" ]; then
  "$home/reg.exe" add 'HKCU\Software\TOVUINFO' /v InstallPath /t REG_SZ /d "$home/" /f >/dev/null
  echo "run: HKCU\\Software\\TOVUINFO InstallPath = $home/"
fi

pids=()
cleanup() { [ ${#pids[@]} -eq 0 ] || kill "${pids[@]}" 2>/dev/null || true; }
trap cleanup EXIT INT TERM

mkdir -p "$data"
build/release/service/tovu-service --data "$data" --packages build/release/packages \
  --port 8080 --https-port 8443 --cert "$certs/server.pem" --key "$certs/server.key" \
  --deploy "$home/deploy.ini" > "$state/service.log" 2>&1 &
pids+=($!)
echo "run: web service on https://127.0.0.1:8443/ and http://127.0.0.1:8080/ (admin page /admin, log $state/service.log)"

if [ -x "$home/Velmora.exe" ]; then
  # The hub starts the account service itself.
  "$home/Velmora.exe" &
  hub=$!
  echo "run: started the hub $home/Velmora.exe; closing it (or Ctrl+C) stops the service"
  wait "$hub" || true
else
  echo "run: press Ctrl+C to stop"
  wait
fi
